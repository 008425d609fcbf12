#!/usr/bin/env python3
"""Static checks of the built Tarvok.exe files.

Usage:
    python3 tests/static/check_exe.py [-v] build/i686/Tarvok.exe build/x64/Tarvok.exe
    python3 tests/static/check_exe.py --selftest

Each file is checked as the 32-bit (i686) or the 64-bit (x64) build; which one
is taken from its path (a directory named i686 or x64), or can be given as a
prefix: i686:some/where/Tarvok.exe.

One line is printed per check ("ok   NAME" or "FAIL NAME: DETAIL"), then a
last line "N passed, M failed".  The exit status is 1 if anything failed.
-v also lists every imported function.

--selftest damages copies of build/x64/Tarvok.exe in a temporary directory and
makes sure the checks notice.

Only the Python standard library is used; pe.py beside this file reads the
PE file and its resources.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from pe import (DIR_IMPORT, FIXED_FILE_INFO, IMPORT_DESCRIPTOR, Cursor, PEFormatError, PEImage,
                find_resource, ico_image, parse_dialogex, parse_dlginit, parse_group_icon,
                parse_version_node)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICO_PATH = os.path.join(ROOT, 'res', 'Tarvok.ico')
ICON_GENERATOR = os.path.join(ROOT, 'res', 'make_icon.py')


class Failure(Exception):
    """A check found something wrong; the message says what."""


# =============================================================================
# What the files must contain
# =============================================================================

ARCHES = {
    #         machine, optional header magic, highest OS / subsystem version
    'i686': {'machine': 0x14C, 'magic': 0x10B, 'max_version': (5, 1)},
    'x64': {'machine': 0x8664, 'magic': 0x20B, 'max_version': (5, 2)},
}

IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
REQUIRED_DLL_CHARACTERISTICS = {'DYNAMIC_BASE': 0x40, 'NX_COMPAT': 0x100}

# System DLLs that Windows always loads from the system directory.
ALLOWED_DLLS = {'kernel32.dll', 'user32.dll', 'gdi32.dll', 'advapi32.dll',
                'shell32.dll', 'ole32.dll', 'msvcrt.dll'}

# Functions that Windows XP does not have.  The Windows API entries are taken
# from the "Minimum supported client" lines of Microsoft's API documentation
# (Windows Vista or later; RegGetValue and RegDeleteKeyEx say "Windows Vista,
# Windows XP Professional x64 Edition", i.e. not 32-bit XP).  The msvcrt.dll
# entries are the bounds-checked ("_s") CRT functions, which the msvcrt.dll of
# Windows XP lacks and Vista's has.
NOT_ON_XP = {
    'kernel32.dll': '''
        RegisterApplicationRestart UnregisterApplicationRestart
        RegisterApplicationRecoveryCallback ApplicationRecoveryInProgress
        ApplicationRecoveryFinished
        GetUserPreferredUILanguages GetSystemPreferredUILanguages
        GetThreadPreferredUILanguages SetThreadPreferredUILanguages
        GetProcessPreferredUILanguages SetProcessPreferredUILanguages
        SetDefaultDllDirectories AddDllDirectory RemoveDllDirectory SetSearchPathMode
        GetTickCount64 GetSystemTimePreciseAsFileTime
        InitializeSRWLock AcquireSRWLockExclusive AcquireSRWLockShared
        ReleaseSRWLockExclusive ReleaseSRWLockShared
        TryAcquireSRWLockExclusive TryAcquireSRWLockShared
        InitOnceInitialize InitOnceExecuteOnce InitOnceBeginInitialize InitOnceComplete
        InitializeConditionVariable SleepConditionVariableCS SleepConditionVariableSRW
        WakeConditionVariable WakeAllConditionVariable
        InitializeCriticalSectionEx
        FlsAlloc FlsGetValue FlsSetValue FlsFree
        GetLocaleInfoEx LCIDToLocaleName LocaleNameToLCID CompareStringEx
        CompareStringOrdinal LCMapStringEx GetUserDefaultLocaleName
        GetSystemDefaultLocaleName IsValidLocaleName EnumSystemLocalesEx
        GetDateFormatEx GetTimeFormatEx GetNumberFormatEx GetCurrencyFormatEx
        ResolveLocaleName
        GetErrorMode SetThreadErrorMode GetThreadErrorMode
        QueryFullProcessImageNameA QueryFullProcessImageNameW
        CreateSymbolicLinkA CreateSymbolicLinkW
        GetFinalPathNameByHandleA GetFinalPathNameByHandleW
        GetFileInformationByHandleEx SetFileInformationByHandle
        CancelIoEx CancelSynchronousIo GetQueuedCompletionStatusEx
        SetFileCompletionNotificationModes
        GetProductInfo GetThreadId GetProcessIdOfThread
        CreateEventExA CreateEventExW CreateMutexExA CreateMutexExW
        CreateSemaphoreExA CreateSemaphoreExW
        InitializeProcThreadAttributeList UpdateProcThreadAttribute
        DeleteProcThreadAttributeList
        CreateThreadpoolWork SubmitThreadpoolWork CloseThreadpoolWork
        CreateThreadpoolTimer SetThreadpoolTimer CloseThreadpoolTimer
        QueryThreadCycleTime QueryProcessCycleTime GetActiveProcessorCount
        GetDynamicTimeZoneInformation RaiseFailFastException
        CreateFile2 CopyFile2
    ''',
    'user32.dll': '''
        SetProcessDPIAware IsProcessDPIAware
        ChangeWindowMessageFilter ChangeWindowMessageFilterEx
        GetDpiForWindow GetDpiForSystem SetProcessDpiAwarenessContext
        SetThreadDpiAwarenessContext GetWindowDpiAwarenessContext
        AdjustWindowRectExForDpi GetSystemMetricsForDpi SystemParametersInfoForDpi
        EnableNonClientDpiScaling
        LogicalToPhysicalPoint PhysicalToLogicalPoint WindowFromPhysicalPoint
        AddClipboardFormatListener RemoveClipboardFormatListener
        RegisterPowerSettingNotification UnregisterPowerSettingNotification
        ShutdownBlockReasonCreate ShutdownBlockReasonDestroy ShutdownBlockReasonQuery
        UpdateLayeredWindowIndirect CalculatePopupWindowPosition
        RegisterTouchWindow IsTouchWindow GetTouchInputInfo CloseTouchInputHandle
        GetGestureInfo SetGestureConfig
        SetWindowDisplayAffinity GetWindowDisplayAffinity
        QueryDisplayConfig GetDisplayConfigBufferSizes DisplayConfigGetDeviceInfo
    ''',
    'gdi32.dll': '''
        D3DKMTOpenAdapterFromHdc D3DKMTCloseAdapter D3DKMTWaitForVerticalBlankEvent
    ''',
    'advapi32.dll': '''
        RegGetValueA RegGetValueW RegDeleteKeyExA RegDeleteKeyExW
        RegDeleteTreeA RegDeleteTreeW RegCopyTreeA RegCopyTreeW
        RegLoadMUIStringA RegLoadMUIStringW RegSetKeyValueA RegSetKeyValueW
        RegDeleteKeyValueA RegDeleteKeyValueW
        EventRegister EventUnregister EventWrite EventEnabled
        AddMandatoryAce CreateProcessWithTokenW InitiateShutdownA InitiateShutdownW
        NotifyServiceStatusChangeA NotifyServiceStatusChangeW
        ControlServiceExA ControlServiceExW
    ''',
    'shell32.dll': '''
        SHGetKnownFolderPath SHSetKnownFolderPath SHGetKnownFolderIDList
        SHGetKnownFolderItem SHGetFolderPathEx
        SHCreateItemFromParsingName SHCreateItemFromIDList SHGetIDListFromObject
        SHCreateShellItemArrayFromIDLists SHCreateDefaultContextMenu
        SHGetStockIconInfo SHOpenWithDialog SHGetLocalizedName
        SHGetPropertyStoreForWindow Shell_NotifyIconGetRect
        SetCurrentProcessExplicitAppUserModelID GetCurrentProcessExplicitAppUserModelID
    ''',
    'msvcrt.dll': '''
        _vsnwprintf_s _vsnprintf_s _snwprintf_s _snprintf_s
        sprintf_s swprintf_s vsprintf_s vswprintf_s
        strcpy_s strcat_s strncpy_s strncat_s wcscpy_s wcscat_s wcsncpy_s wcsncat_s
        strtok_s wcstok_s memcpy_s memmove_s
        _itoa_s _itow_s _ultoa_s _ultow_s _i64toa_s _i64tow_s
        _strlwr_s _strupr_s _wcslwr_s _wcsupr_s
        mbstowcs_s wcstombs_s fopen_s _wfopen_s
        _splitpath_s _wsplitpath_s _makepath_s _wmakepath_s
        _localtime64_s _gmtime64_s _ctime64_s _wctime64_s qsort_s bsearch_s
    ''',
}
NOT_ON_XP = {dll: set(names.split()) for dll, names in NOT_ON_XP.items()}
NOT_ON_XP_ANY = set().union(*NOT_ON_XP.values())

# Functions that write the registry: Tarvok keeps no settings, so neither
# executable may import one, nor carry its name (for GetProcAddress).  The
# advapi32 (and kernelbase, kernel32) Reg* writers, shlwapi's SH* writers,
# ntdll's Nt/Zw ones and the win.ini writers, which Windows maps to the
# registry; each with its A and W forms where it has them.
REGISTRY_WRITERS = re.compile(r'''
      Reg(SetValue(Ex)? | SetKeyValue | SetKeySecurity | CreateKey(Ex|Transacted)?
          | DeleteKey(Ex|Transacted|Value)? | DeleteValue | DeleteTree | CopyTree | RenameKey
          | RestoreKey | ReplaceKey | LoadKey | LoadAppKey | UnLoadKey | SaveKey(Ex)?)[AW]?
    | SH(SetValue | DeleteKey | DeleteEmptyKey | DeleteValue | CopyKey
         | Reg(SetUSValue | WriteUSValue | SetPath | SetValue | CreateUSKey
               | DeleteUSValue | DeleteEmptyUSKey))[AW]?
    | (Nt|Zw)(SetValueKey | CreateKey(Transacted)? | DeleteKey | DeleteValueKey | RenameKey
              | SaveKey(Ex)? | RestoreKey | ReplaceKey | LoadKey(2|Ex)?)
    | WriteProfile(String|Section)[AW]
''', re.X)
IDENTIFIER = re.compile(rb'[A-Za-z_][A-Za-z0-9_]{5,}')

RT_ICON, RT_DIALOG, RT_STRING, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 6, 14, 16, 24
RT_DLGINIT = 240
LANG_ZH_CN, LANG_EN_US = 2052, 1033

RESOURCE_TYPES = {RT_ICON, RT_GROUP_ICON, RT_DIALOG, RT_DLGINIT, RT_VERSION, RT_MANIFEST}

GROUP_ICON = (RT_GROUP_ICON, 128, LANG_ZH_CN)
GROUP_ICON_ENTRY = {'width': 64, 'height': 64, 'colours': 0, 'reserved': 0, 'planes': 1,
                    'bitcount': 8, 'bytes': 5672, 'id': 1}
ICON = (RT_ICON, 1, LANG_ZH_CN)
ICON_HEADER = {'size': 40, 'width': 64, 'height': 128, 'planes': 1, 'bitcount': 8}

VERSION = (RT_VERSION, 1, LANG_ZH_CN)
VERSION_FIXED = {
    'signature': 0xFEEF04BD, 'struc_version': 0x00010000,
    'file_version_ms': 0x00010000, 'file_version_ls': 0x00000001,
    'product_version_ms': 0x00010000, 'product_version_ls': 0x00000001,
    'flags_mask': 0x3F, 'flags': 0, 'os': 0x00040004, 'type': 1, 'subtype': 0,
    'date_ms': 0, 'date_ls': 0,
}
VERSION_TABLE = '080404b0'
VERSION_STRINGS = {
    'CompanyName': 'Orvanne',
    'FileDescription': 'Tarvok',
    'FileVersion': '1.0.0.1',
    'InternalName': 'Tarvok.exe',
    'OriginalFilename': 'Tarvok.exe',
    'ProductName': 'Kelvora 挖矿辅助',
    'ProductVersion': '1.0.0.1',
}
VERSION_TRANSLATION = (0x0804, 0x04B0)

MANIFEST = (RT_MANIFEST, 1, LANG_EN_US)
ASM_V1 = 'urn:schemas-microsoft-com:asm.v1'
ASM_V3 = 'urn:schemas-microsoft-com:asm.v3'

DIALOG = (RT_DIALOG, 102, LANG_ZH_CN)
DIALOG_HEADER = {
    'dlgVer': 1, 'signature': 0xFFFF, 'helpID': 0, 'exStyle': 0x00040000,
    'style': 0x90CA00C8, 'cDlgItems': 2, 'x': 0, 'y': 0, 'cx': 110, 'cy': 27,
    'menu': None, 'windowClass': None, 'title': 'Tarvok',
    'pointsize': 9, 'weight': 0, 'italic': 0, 'charset': 1, 'typeface': 'MS Shell Dlg',
}
DIALOG_ITEMS = [
    {'helpID': 0, 'exStyle': 0, 'style': 0x50020000, 'x': 4, 'y': 4, 'cx': 69, 'cy': 9,
     'id': 0xFFFFFFFF, 'windowClass': 0x0082, 'title': '热键 Alt+V 激活/关闭', 'extra': 0},
    {'helpID': 0, 'exStyle': 0, 'style': 0x50010000, 'x': 3, 'y': 14, 'cx': 99, 'cy': 9,
     'id': 1002, 'windowClass': 'MfcLink', 'title': 'Designed by\uFF1ADovrin [Orvanne]',
     'extra': 0},
]

DLGINIT = (RT_DLGINIT, 102, LANG_ZH_CN)
DLGINIT_CONTROL, DLGINIT_MESSAGE = 1002, 0x037C
DLGINIT_TEXT = re.compile(
    re.escape('<MFCLink_Url>') + '(?P<url>http://[^<]*)' + re.escape(
        '</MFCLink_Url>'
        '<MFCLink_UrlPrefix></MFCLink_UrlPrefix>'
        '<MFCLink_Tooltip></MFCLink_Tooltip>'
        '<MFCLink_FullTextTooltip>FALSE</MFCLink_FullTextTooltip>'))

RUNTIME_DLL_PREFIXES = ('libgcc', 'libstdc++', 'libwinpthread')
MAX_I686_SIZE = 64 * 1024


# =============================================================================
# Checks
# =============================================================================

def show(value):
    if isinstance(value, int) and not isinstance(value, bool) and value > 9:
        return '%d (0x%X)' % (value, value)
    return repr(value)


def expect_fields(actual, expected, what=''):
    """Fail listing every field of `expected` that `actual` gets wrong."""
    wrong = ['%s%s: got %s, want %s' % (what, key, show(actual.get(key, '<missing>')), show(want))
             for key, want in expected.items() if actual.get(key, '<missing>') != want]
    if wrong:
        raise Failure('; '.join(wrong))


class Target:
    """One file to check, with its expected architecture and parsed contents."""

    def __init__(self, path, arch):
        self.path, self.arch = path, arch
        self._pe = None

    @property
    def pe(self):
        if self._pe is None:
            with open(self.path, 'rb') as f:
                self._pe = PEImage(f.read())
        return self._pe

    @property
    def resources(self):
        if not hasattr(self, '_resources'):
            self._resources = self.pe.resources()
        return self._resources


# --- PE header -------------------------------------------------------------

def check_pe_format(t):
    want = ARCHES[t.arch]
    expect_fields({'Machine': t.pe.coff['Machine'], 'Magic': t.pe.opt['Magic']},
                  {'Machine': want['machine'], 'Magic': want['magic']})


def check_subsystem(t):
    expect_fields(t.pe.opt, {'Subsystem': IMAGE_SUBSYSTEM_WINDOWS_GUI})


def check_os_version(t):
    limit = ARCHES[t.arch]['max_version']
    wrong = []
    for kind in ('OperatingSystem', 'Subsystem'):
        version = (t.pe.opt['Major%sVersion' % kind], t.pe.opt['Minor%sVersion' % kind])
        if version > limit:
            wrong.append('%sVersion %d.%d > %d.%d' % ((kind,) + version + limit))
    if wrong:
        raise Failure('; '.join(wrong))


def check_dll_characteristics(t):
    flags = t.pe.opt['DllCharacteristics']
    missing = [name for name, bit in REQUIRED_DLL_CHARACTERISTICS.items() if not flags & bit]
    if missing:
        raise Failure('DllCharacteristics 0x%04X lacks %s' % (flags, ', '.join(missing)))


# --- imports ---------------------------------------------------------------

def check_import_dlls(t):
    dlls = {imp.dll.lower() for imp in t.pe.imports()}
    if not dlls:
        raise Failure('no imports found')
    extra = sorted(dlls - ALLOWED_DLLS)
    if extra:
        raise Failure('imports from ' + ', '.join(extra))


def check_import_functions(t):
    bad = [str(imp) for imp in t.pe.imports()
           if imp.name is None or imp.name in NOT_ON_XP_ANY]
    if bad:
        raise Failure('not on Windows XP (or imported by ordinal): ' + ', '.join(bad))


def check_import_registry_writes(t):
    bad = [str(imp) for imp in t.pe.imports()
           if imp.name is not None and REGISTRY_WRITERS.fullmatch(imp.name)]
    if bad:
        raise Failure('writes the registry: ' + ', '.join(bad))


def check_named_registry_writes(t):
    """A function looked up at run time is named in the file, not imported."""
    with open(t.path, 'rb') as f:
        names = {m.group().decode() for m in IDENTIFIER.finditer(f.read())}
    bad = sorted(n for n in names if REGISTRY_WRITERS.fullmatch(n))
    if bad:
        raise Failure('names a registry writer: ' + ', '.join(bad))


# --- resources ---------------------------------------------------------------

def check_resource_types(t):
    types = {r.type for r in t.resources}
    problems = []
    if types - RESOURCE_TYPES:
        problems.append('unexpected types %s' % sorted(types - RESOURCE_TYPES, key=str))
    if RESOURCE_TYPES - types:
        problems.append('missing types %s' % sorted(RESOURCE_TYPES - types))
    if problems:
        raise Failure('; '.join(problems))


def check_group_icon(t):
    head, entries = parse_group_icon(find_resource(t.resources, *GROUP_ICON).data)
    expect_fields(head, {'reserved': 0, 'type': 1, 'count': 1})
    expect_fields(entries[0], GROUP_ICON_ENTRY)


def check_icon_image(t):
    data = find_resource(t.resources, *ICON).data
    if len(data) != GROUP_ICON_ENTRY['bytes']:
        raise Failure('%d bytes, want %d' % (len(data), GROUP_ICON_ENTRY['bytes']))
    fields = Cursor(data).take('IiiHH')
    expect_fields(dict(zip(ICON_HEADER, fields)), ICON_HEADER, 'BITMAPINFOHEADER ')


def check_icon_matches_ico(t):
    data = find_resource(t.resources, *ICON).data
    with open(ICO_PATH, 'rb') as f:
        image = ico_image(f.read(), ICO_PATH)
    if data != image:
        first = next((i for i, (a, b) in enumerate(zip(data, image)) if a != b),
                     min(len(data), len(image)))
        raise Failure('differs from the image in %s (%d vs %d bytes, first difference at %d)'
                      % (os.path.relpath(ICO_PATH, ROOT), len(data), len(image), first))


def version_root(t):
    root = parse_version_node(find_resource(t.resources, *VERSION).data)
    if root['key'] != 'VS_VERSION_INFO' or root['type'] != 0:
        raise Failure('root block %r, type %d' % (root['key'], root['type']))
    return root


def only_child(node, key):
    found = [c for c in node['children'] if c['key'] == key]
    if len(found) != 1:
        raise Failure('%d %r blocks in %r, want 1' % (len(found), key, node['key']))
    return found[0]


def check_version_fixed(t):
    value = version_root(t)['value']
    if len(value) != 4 * len(FIXED_FILE_INFO):
        raise Failure('VS_FIXEDFILEINFO is %d bytes, want %d' % (len(value), 4 * len(FIXED_FILE_INFO)))
    expect_fields(dict(zip(FIXED_FILE_INFO, struct.unpack('<13I', value))), VERSION_FIXED)


def check_version_children(t):
    keys = sorted(c['key'] for c in version_root(t)['children'])
    if keys != ['StringFileInfo', 'VarFileInfo']:
        raise Failure('blocks under VS_VERSION_INFO: %r' % keys)


def check_version_strings(t):
    info = only_child(version_root(t), 'StringFileInfo')
    tables = [c['key'] for c in info['children']]
    if tables != [VERSION_TABLE]:
        raise Failure('string tables %r, want [%r]' % (tables, VERSION_TABLE))
    entries = [(c['key'], c['value']) for c in info['children'][0]['children']]
    strings = dict(entries)
    problems = []
    if len(strings) != len(entries):
        problems.append('duplicate keys')
    for key in sorted(set(strings) | set(VERSION_STRINGS)):
        got, want = strings.get(key), VERSION_STRINGS.get(key)
        if got != want:
            problems.append('%s: got %r, want %r' % (key, got, want))
    if problems:
        raise Failure('; '.join(problems))


def check_version_translation(t):
    var_info = only_child(version_root(t), 'VarFileInfo')
    keys = [c['key'] for c in var_info['children']]
    if keys != ['Translation']:
        raise Failure('VarFileInfo holds %r' % keys)
    value = var_info['children'][0]['value']
    if len(value) != 4 or struct.unpack('<HH', value) != VERSION_TRANSLATION:
        raise Failure('Translation %s, want %04X %04X' % (value.hex(), *VERSION_TRANSLATION))


def local(tag):
    return tag.rsplit('}', 1)[-1]


def check_manifest(t):
    manifests = [(r.name, r.lang) for r in t.resources if r.type == RT_MANIFEST]
    if manifests != [MANIFEST[1:]]:
        raise Failure('manifest resources (id, language) %r, want [%r]' % (manifests, MANIFEST[1:]))
    root = ET.fromstring(find_resource(t.resources, *MANIFEST).data)
    problems = []
    if root.tag != '{%s}assembly' % ASM_V1 or root.get('manifestVersion') != '1.0':
        problems.append('root %s manifestVersion=%r' % (root.tag, root.get('manifestVersion')))
    levels = [(e.get('level'), e.get('uiAccess'))
              for trust in root.iter('{%s}trustInfo' % ASM_V3)
              for e in trust.iter() if local(e.tag) == 'requestedExecutionLevel']
    if levels != [('asInvoker', 'false')]:
        problems.append('requestedExecutionLevel (level, uiAccess) under an asm.v3 trustInfo: %r'
                        % levels)
    dpi = [(e.text or '').strip() for settings in root.iter()
           if local(settings.tag) == 'windowsSettings'
           for e in settings if local(e.tag) == 'dpiAware']
    if dpi != ['true']:
        problems.append('windowsSettings/dpiAware: %r' % dpi)
    dependencies = [e.tag for e in root.iter() if local(e.tag) == 'dependency']
    if dependencies:
        problems.append('has %d dependency element(s)' % len(dependencies))
    if problems:
        raise Failure('; '.join(problems))


def check_dialog_header(t):
    head, _ = parse_dialogex(find_resource(t.resources, *DIALOG).data)
    expect_fields(head, DIALOG_HEADER)


def check_dialog_items(t):
    _, items = parse_dialogex(find_resource(t.resources, *DIALOG).data)
    if len(items) != len(DIALOG_ITEMS):
        raise Failure('%d items, want %d' % (len(items), len(DIALOG_ITEMS)))
    problems = []
    for number, (item, want) in enumerate(zip(items, DIALOG_ITEMS), 1):
        try:
            expect_fields(item, want, 'item %d ' % number)
        except Failure as e:
            problems.append(str(e))
    if problems:
        raise Failure('; '.join(problems))


def check_dlginit(t):
    records, rest = parse_dlginit(find_resource(t.resources, *DLGINIT).data)
    if len(records) != 1:
        raise Failure('%d records, want 1' % len(records))
    control, message, text, _ = records[0]
    problems = []
    if (control, message) != (DLGINIT_CONTROL, DLGINIT_MESSAGE):
        problems.append('control %d message 0x%04X, want %d 0x%04X'
                        % (control, message, DLGINIT_CONTROL, DLGINIT_MESSAGE))
    if len(rest) > 3 or rest.strip(b'\0'):
        problems.append('%d bytes after the terminator: %r' % (len(rest), rest[:16]))
    try:
        decoded = text.decode('utf-8')
    except UnicodeDecodeError as e:
        decoded = None
        problems.append('text is not UTF-8 (%s)' % e)
    if decoded is not None and not DLGINIT_TEXT.fullmatch(decoded):
        problems.append('text is not the four MFCLink elements: %r' % decoded)
    if problems:
        raise Failure('; '.join(problems))


# --- the 32-bit product only ------------------------------------------------

def check_no_runtime_dlls(t):
    folder = os.path.dirname(os.path.abspath(t.path))
    found = sorted(name for name in os.listdir(folder)
                   if name.lower().startswith(RUNTIME_DLL_PREFIXES) and name.lower().endswith('.dll'))
    if found:
        raise Failure('beside the exe: ' + ', '.join(found))


def check_size(t):
    size = os.path.getsize(t.path)
    if size >= MAX_I686_SIZE:
        raise Failure('%d bytes, limit %d' % (size, MAX_I686_SIZE))
    return '%d bytes (limit %d)' % (size, MAX_I686_SIZE)


# --- once per run -----------------------------------------------------------

def check_icon_reproducible():
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'Tarvok.ico')
        run = subprocess.run([sys.executable, ICON_GENERATOR, out],
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise Failure('make_icon.py exited %d: %s' % (run.returncode, run.stderr.strip()))
        with open(out, 'rb') as f:
            generated = f.read()
    with open(ICO_PATH, 'rb') as f:
        committed = f.read()
    if generated != committed:
        raise Failure('make_icon.py writes %d bytes that differ from res/Tarvok.ico (%d bytes)'
                      % (len(generated), len(committed)))


FILE_CHECKS = [
    # name                        function                    only for
    ('pe.format',                 check_pe_format,            None),
    ('pe.subsystem',              check_subsystem,            None),
    ('pe.os_version',             check_os_version,           None),
    ('pe.dll_characteristics',    check_dll_characteristics,  None),
    ('imports.dlls',              check_import_dlls,          None),
    ('imports.xp_functions',      check_import_functions,     None),
    ('imports.registry_writes',   check_import_registry_writes, None),
    ('names.registry_writes',     check_named_registry_writes, None),
    ('resources.types',           check_resource_types,       None),
    ('resources.group_icon',      check_group_icon,           None),
    ('resources.icon_image',      check_icon_image,           None),
    ('resources.icon_matches_ico', check_icon_matches_ico,    None),
    ('resources.version_fixed',   check_version_fixed,        None),
    ('resources.version_blocks',  check_version_children,     None),
    ('resources.version_strings', check_version_strings,      None),
    ('resources.version_translation', check_version_translation, None),
    ('resources.manifest',        check_manifest,             None),
    ('resources.dialog_header',   check_dialog_header,        None),
    ('resources.dialog_items',    check_dialog_items,         None),
    ('resources.dlginit',         check_dlginit,              None),
    ('no_runtime_dlls',           check_no_runtime_dlls,      'i686'),
    ('size',                      check_size,                 'i686'),
]


# =============================================================================
# Running
# =============================================================================

class Report:
    def __init__(self, quiet=False):
        self.quiet = quiet
        self.results = {}           # name -> None (passed) or failure detail

    def say(self, line):
        if not self.quiet:
            print(line)

    def run(self, name, func, *args):
        try:
            info = func(*args)
        except (Failure, PEFormatError) as e:
            detail = str(e)
        except Exception as e:      # a malformed file is a failure, not a crash
            detail = '%s: %s' % (type(e).__name__, e)
        else:
            self.results[name] = None
            self.say('ok   %s%s' % (name, ': ' + info if info else ''))
            return True
        self.results[name] = detail
        self.say('FAIL %s: %s' % (name, detail))
        return False

    @property
    def failed(self):
        return sum(1 for d in self.results.values() if d is not None)

    @property
    def passed(self):
        return len(self.results) - self.failed


def guess_arch(path):
    parts = [p.lower() for p in os.path.normpath(os.path.abspath(path)).split(os.sep)]
    found = {arch for arch in ARCHES if arch in parts}
    return found.pop() if len(found) == 1 else None


def check_file(report, path, arch, verbose=False):
    label = arch or os.path.basename(path)
    if arch not in ARCHES:
        def unknown_target():
            raise Failure('cannot tell whether %s is the i686 or the x64 build '
                          '(write i686:PATH or x64:PATH)' % path)
        report.run(label + '/target', unknown_target)
        return
    target = Target(path, arch)
    for name, func, only in FILE_CHECKS:
        if only is None or only == arch:
            report.run('%s/%s' % (label, name), func, target)
    if verbose:
        try:
            for imp in target.pe.imports():
                report.say('       import %s' % imp)
        except Exception as e:
            report.say('       (imports unreadable: %s)' % e)


# --- self-test --------------------------------------------------------------

def _mutate_dialog_caption(pe, data):
    res = find_resource(pe.resources(), *DIALOG)
    head, _ = parse_dialogex(res.data)
    data[res.offset + head['title_offset']] ^= 0x20                  # 'T' -> 't'


def _mutate_dlginit_length(pe, data):
    res = find_resource(pe.resources(), *DLGINIT)
    data[res.offset + 4] += 1                                        # length DWORD, low byte


def _mutate_import_dll(pe, data):
    imp = next(i for i in pe.imports() if i.dll.upper() == 'KERNEL32.DLL')
    descriptor_rva = pe.directory(DIR_IMPORT)[0]
    while True:
        desc = pe.struct_at(descriptor_rva, *IMPORT_DESCRIPTOR)
        if pe.cstring(desc['Name']) == imp.dll:
            break
        descriptor_rva += 20
    at = pe.offset(desc['Name'])
    data[at:at + 12] = b'COMCTL32.dll'                              # same length


def _mutate_import_function(pe, data):
    imp = next(i for i in pe.imports() if i.name == 'EnterCriticalSection')
    at = pe.offset(imp.name_rva)
    new = b'InitializeSRWLock\0'                                     # shorter, fits
    data[at:at + len(new)] = new


def _mutate_import_registry(pe, data):
    imp = next(i for i in pe.imports() if i.name == 'DeleteCriticalSection')
    at = pe.offset(imp.name_rva)
    new = b'RegSetValueExW\0'                                        # shorter, fits
    data[at:at + len(new)] = new


def _mutate_lookup_registry(pe, data):
    at = bytes(data).index(b'RegisterApplicationRestart\0')          # looked up at run time
    new = b'RegCreateKeyExW\0'
    data[at:at + len(new)] = new


def _mutate_nx_compat(pe, data):
    pe_offset = struct.unpack_from('<I', data, 0x3C)[0]
    field = pe_offset + 24 + 70          # DllCharacteristics: same offset in PE32 and PE32+
    data[field + 1] &= 0xFE              # clear 0x0100


SELFTEST_CASES = [
    # name              what is damaged                how                      check that must fail
    ('dialog_caption',  'the dialog caption',          _mutate_dialog_caption,  'resources.dialog_header'),
    ('dlginit_length',  'the DLGINIT length',          _mutate_dlginit_length,  'resources.dlginit'),
    ('import_dll',      'KERNEL32.dll -> COMCTL32.dll', _mutate_import_dll,     'imports.dlls'),
    ('import_function', 'an import -> InitializeSRWLock', _mutate_import_function, 'imports.xp_functions'),
    ('import_registry', 'import DeleteCriticalSection (-> RegSetValueExW)', _mutate_import_registry,
     'imports.registry_writes'),
    ('lookup_registry', 'name RegisterApplicationRestart (-> RegCreateKeyExW)', _mutate_lookup_registry,
     'names.registry_writes'),
    ('nx_compat',       'the NX_COMPAT bit',           _mutate_nx_compat,       'pe.dll_characteristics'),
]


def selftest():
    report = Report()
    source = os.path.join(ROOT, 'build', 'x64', 'Tarvok.exe')
    with open(source, 'rb') as f:
        original = f.read()
    pe = PEImage(original)
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, 'x64', 'Tarvok.exe')
        os.makedirs(os.path.dirname(copy))

        def results_for(data):
            with open(copy, 'wb') as f:
                f.write(data)
            inner = Report(quiet=True)
            check_file(inner, copy, 'x64')
            return {name.split('/', 1)[1]: detail for name, detail in inner.results.items()}

        clean = results_for(original)
        for name, what, mutate, check in SELFTEST_CASES:
            def case():
                if clean[check] is not None:
                    raise Failure('%s already fails on the undamaged copy: %s' % (check, clean[check]))
                data = bytearray(original)
                mutate(pe, data)
                if data == original:
                    raise Failure('the damage changed nothing')
                results = results_for(bytes(data))
                if results[check] is None:
                    raise Failure('%s still passes with the %s damaged' % (check, what))
                also = sorted(n for n, d in results.items() if d is not None and clean[n] is None
                              and n != check)
                return 'caught (%s)%s' % (results[check][:100],
                                          '; also ' + ', '.join(also) if also else '')
            report.run('selftest/' + name, case)
    return report


def main(argv):
    args = list(argv)
    verbose = '-v' in args
    args = [a for a in args if a != '-v']
    if args == ['--selftest']:
        report = selftest()
    elif args and not any(a.startswith('-') for a in args):
        report = Report()
        report.run('icon.reproducible', check_icon_reproducible)
        for arg in args:
            arch, sep, path = arg.partition(':')
            if not sep or arch not in ARCHES:
                arch, path = guess_arch(arg), arg
            check_file(report, path, arch, verbose)
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    print('%d passed, %d failed' % (report.passed, report.failed))
    return 1 if report.failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
