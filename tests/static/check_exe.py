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

Only the Python standard library is used: the PE file is read with struct.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICO_PATH = os.path.join(ROOT, 'res', 'Tarvok.ico')
ICON_GENERATOR = os.path.join(ROOT, 'res', 'make_icon.py')


class Failure(Exception):
    """A check found something wrong; the message says what."""


# =============================================================================
# PE reader
# =============================================================================

class PEFormatError(Exception):
    """The file is not a well-formed PE image (as far as we read it)."""


def _fields(fmt, names, data, offset):
    """Unpack a little-endian struct at data[offset:] into a dict."""
    if offset < 0 or offset + struct.calcsize(fmt) > len(data):
        raise PEFormatError('structure at 0x%X runs past the end of the data' % offset)
    return dict(zip(names.split(), struct.unpack_from(fmt, data, offset)))


COFF_HEADER = ('<HHIIIHH', 'Machine NumberOfSections TimeDateStamp PointerToSymbolTable '
               'NumberOfSymbols SizeOfOptionalHeader Characteristics')

_OPT_COMMON_1 = ('Magic MajorLinkerVersion MinorLinkerVersion SizeOfCode SizeOfInitializedData '
                 'SizeOfUninitializedData AddressOfEntryPoint BaseOfCode ')
_OPT_COMMON_2 = (' SectionAlignment FileAlignment MajorOperatingSystemVersion '
                 'MinorOperatingSystemVersion MajorImageVersion MinorImageVersion '
                 'MajorSubsystemVersion MinorSubsystemVersion Win32VersionValue SizeOfImage '
                 'SizeOfHeaders CheckSum Subsystem DllCharacteristics SizeOfStackReserve '
                 'SizeOfStackCommit SizeOfHeapReserve SizeOfHeapCommit LoaderFlags '
                 'NumberOfRvaAndSizes')
OPTIONAL_HEADERS = {
    0x10B: ('<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII',
            _OPT_COMMON_1 + 'BaseOfData ImageBase' + _OPT_COMMON_2),      # PE32
    0x20B: ('<HBBIIIIIQIIHHHHHHIIIIHHQQQQII',
            _OPT_COMMON_1 + 'ImageBase' + _OPT_COMMON_2),                 # PE32+
}

SECTION_HEADER = ('<8sIIIIIIHHI', 'Name VirtualSize VirtualAddress SizeOfRawData '
                  'PointerToRawData PointerToRelocations PointerToLinenumbers '
                  'NumberOfRelocations NumberOfLinenumbers Characteristics')

DIR_IMPORT, DIR_RESOURCE, DIR_DELAY_IMPORT = 1, 2, 13

IMPORT_DESCRIPTOR = ('<IIIII', 'OriginalFirstThunk TimeDateStamp ForwarderChain Name FirstThunk')
DELAY_DESCRIPTOR = ('<IIIIIIII', 'Attributes DllNameRVA ModuleHandleRVA ImportAddressTableRVA '
                    'ImportNameTableRVA BoundImportAddressTableRVA '
                    'UnloadInformationTableRVA TimeDateStamp')

RESOURCE_DIRECTORY = ('<IIHHHH', 'Characteristics TimeDateStamp MajorVersion MinorVersion '
                      'NumberOfNamedEntries NumberOfIdEntries')
RESOURCE_DATA_ENTRY = ('<IIII', 'OffsetToData Size CodePage Reserved')


class Import:
    """One imported function: dll, name (None if by ordinal), ordinal, where its name is."""

    def __init__(self, dll, name, ordinal, name_rva, delayed):
        self.dll, self.name, self.ordinal = dll, name, ordinal
        self.name_rva, self.delayed = name_rva, delayed

    def __str__(self):
        what = self.name if self.name is not None else '#%d' % self.ordinal
        return '%s!%s%s' % (self.dll, what, ' (delay-loaded)' if self.delayed else '')


class Resource:
    """One leaf of the resource tree.  type_/name/lang are ints or strings."""

    def __init__(self, type_, name, lang, data, offset, codepage):
        self.type, self.name, self.lang = type_, name, lang
        self.data, self.offset, self.codepage = data, offset, codepage   # offset: in the file


class PEImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b'MZ':
            raise PEFormatError('no MZ signature')
        pe_offset = struct.unpack_from('<I', data, 0x3C)[0]
        if data[pe_offset:pe_offset + 4] != b'PE\0\0':
            raise PEFormatError('no PE signature at 0x%X' % pe_offset)
        self.coff = _fields(*COFF_HEADER, data, pe_offset + 4)
        opt_offset = pe_offset + 24
        magic = _fields('<H', 'Magic', data, opt_offset)['Magic']
        if magic not in OPTIONAL_HEADERS:
            raise PEFormatError('unknown optional header magic 0x%X' % magic)
        self.opt = _fields(*OPTIONAL_HEADERS[magic], data, opt_offset)
        self.is_pe32_plus = magic == 0x20B
        dirs_offset = opt_offset + struct.calcsize(OPTIONAL_HEADERS[magic][0])
        self.directories = [struct.unpack_from('<II', data, dirs_offset + 8 * i)
                            for i in range(min(self.opt['NumberOfRvaAndSizes'], 16))]
        sections_offset = opt_offset + self.coff['SizeOfOptionalHeader']
        self.sections = [_fields(*SECTION_HEADER, data, sections_offset + 40 * i)
                         for i in range(self.coff['NumberOfSections'])]

    # --- addresses ---------------------------------------------------------

    def directory(self, index):
        """(rva, size) of a data directory; (0, 0) if absent."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def _locate(self, rva):
        """File offset of an RVA and the end (file offset) of the bytes backing it."""
        if rva < self.opt['SizeOfHeaders']:
            return rva, self.opt['SizeOfHeaders']
        for sec in self.sections:
            start = sec['VirtualAddress']
            if start <= rva < start + max(sec['VirtualSize'], sec['SizeOfRawData']):
                if rva - start >= sec['SizeOfRawData']:
                    raise PEFormatError('RVA 0x%X has no bytes in the file' % rva)
                return (sec['PointerToRawData'] + rva - start,
                        sec['PointerToRawData'] + sec['SizeOfRawData'])
        raise PEFormatError('RVA 0x%X is in no section' % rva)

    def offset(self, rva):
        return self._locate(rva)[0]

    def read(self, rva, size):
        start, end = self._locate(rva)
        if start + size > min(end, len(self.data)):
            raise PEFormatError('%d bytes at RVA 0x%X run past their section' % (size, rva))
        return self.data[start:start + size]

    def struct_at(self, rva, fmt, names):
        return dict(zip(names.split(), struct.unpack(fmt, self.read(rva, struct.calcsize(fmt)))))

    def cstring(self, rva):
        start, end = self._locate(rva)
        stop = self.data.find(b'\0', start, end)
        if stop < 0:
            raise PEFormatError('unterminated string at RVA 0x%X' % rva)
        return self.data[start:stop].decode('ascii')

    # --- imports -----------------------------------------------------------

    def _thunks(self, dll, table_rva, delayed):
        size, fmt = (8, '<Q') if self.is_pe32_plus else (4, '<I')
        by_ordinal = 1 << (size * 8 - 1)
        result = []
        while True:
            value = struct.unpack(fmt, self.read(table_rva + size * len(result), size))[0]
            if value == 0:
                return result
            if value & by_ordinal:
                result.append(Import(dll, None, value & 0xFFFF, None, delayed))
            else:
                name_rva = value & 0x7FFFFFFF
                result.append(Import(dll, self.cstring(name_rva + 2), None, name_rva + 2, delayed))

    def imports(self):
        """Every imported function, normal and delay-loaded."""
        result = []
        rva, size = self.directory(DIR_IMPORT)
        while rva and size:
            desc = self.struct_at(rva, *IMPORT_DESCRIPTOR)
            if desc['Name'] == 0 and desc['FirstThunk'] == 0:
                break
            dll = self.cstring(desc['Name'])
            result += self._thunks(dll, desc['OriginalFirstThunk'] or desc['FirstThunk'], False)
            rva += 20
        rva, size = self.directory(DIR_DELAY_IMPORT)
        while rva and size:
            desc = self.struct_at(rva, *DELAY_DESCRIPTOR)
            if desc['DllNameRVA'] == 0:
                break
            # Old-style descriptors (attribute bit 0 clear) hold addresses, not RVAs.
            base = 0 if desc['Attributes'] & 1 else self.opt['ImageBase']
            dll = self.cstring(desc['DllNameRVA'] - base)
            result += self._thunks(dll, desc['ImportNameTableRVA'] - base, True)
            rva += 32
        return result

    # --- resources ---------------------------------------------------------

    def resources(self):
        """Every resource as a flat list, walking type -> name -> language -> data."""
        root, size = self.directory(DIR_RESOURCE)
        if not root or not size:
            return []

        def entry_id(value):
            if value & 0x80000000:          # a name: WORD length + UTF-16 characters
                at = root + (value & 0x7FFFFFFF)
                length = struct.unpack('<H', self.read(at, 2))[0]
                return self.read(at + 2, 2 * length).decode('utf-16-le')
            return value

        def walk(dir_offset, path):
            head = self.struct_at(root + dir_offset, *RESOURCE_DIRECTORY)
            count = head['NumberOfNamedEntries'] + head['NumberOfIdEntries']
            for i in range(count):
                name, target = struct.unpack('<II', self.read(root + dir_offset + 16 + 8 * i, 8))
                here = path + [entry_id(name)]
                is_dir = bool(target & 0x80000000)
                if is_dir != (len(here) < 3):
                    raise PEFormatError('resource tree is not type/name/language deep')
                if is_dir:
                    yield from walk(target & 0x7FFFFFFF, here)
                else:
                    leaf = self.struct_at(root + target, *RESOURCE_DATA_ENTRY)
                    data = self.read(leaf['OffsetToData'], leaf['Size'])
                    yield Resource(*here, data, self.offset(leaf['OffsetToData']),
                                   leaf['CodePage'])

        return list(walk(0, []))


def find_resource(resources, type_, name, lang):
    """The data of the one resource with this type, name and language."""
    found = [r for r in resources if (r.type, r.name, r.lang) == (type_, name, lang)]
    if len(found) != 1:
        raise Failure('%d resources of type %s, id %s, language %s (want 1)'
                      % (len(found), type_, name, lang))
    return found[0]


# =============================================================================
# Resource formats
# =============================================================================

class Cursor:
    """Reads little-endian values from a resource, front to back."""

    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, fmt):
        size = struct.calcsize('<' + fmt)
        if self.pos + size > len(self.data):
            raise PEFormatError('resource ends early at byte %d' % self.pos)
        values = struct.unpack_from('<' + fmt, self.data, self.pos)
        self.pos += size
        return values if len(values) > 1 else values[0]

    def wstring(self):
        """A NUL-terminated UTF-16 string."""
        start = self.pos
        while self.take('H') != 0:
            pass
        return self.data[start:self.pos - 2].decode('utf-16-le')

    def sz_or_ord(self):
        """None for 0x0000, an int for 0xFFFF + ordinal, else a UTF-16 string."""
        first = struct.unpack_from('<H', self.data, self.pos)[0] if self.pos + 2 <= len(self.data) else None
        if first == 0:
            self.pos += 2
            return None
        if first == 0xFFFF:
            self.pos += 2
            return self.take('H')
        return self.wstring()

    def align(self, n=4):
        self.pos = (self.pos + n - 1) // n * n


def parse_group_icon(data):
    c = Cursor(data)
    head = dict(zip(('reserved', 'type', 'count'), c.take('HHH')))
    names = 'width height colours reserved planes bitcount bytes id'.split()
    entries = [dict(zip(names, c.take('BBBBHHIH'))) for _ in range(head['count'])]
    if c.pos != len(data):
        raise PEFormatError('group icon has %d bytes after its entries' % (len(data) - c.pos))
    return head, entries


def parse_version_node(data, pos=0):
    """One VS_VERSIONINFO-style block: {key, type, value, children}.

    wLength counts the whole block, wValueLength counts the value in WORDs for
    text (wType 1) and in bytes for binary (wType 0); the key, the value and
    each child start on a DWORD boundary."""
    c = Cursor(data, pos)
    length, value_length, value_type = c.take('HHH')
    end = pos + length
    if length < 6 or end > len(data):
        raise PEFormatError('version block at %d has bad length %d' % (pos, length))
    key = c.wstring()
    c.align()
    value_size = value_length * 2 if value_type == 1 else value_length
    if c.pos + value_size > end:
        raise PEFormatError('value of version block %r runs past its end' % key)
    value = data[c.pos:c.pos + value_size]
    if value_type == 1:
        value = value.decode('utf-16-le').split('\0', 1)[0]
    c.pos += value_size
    c.align()
    children = []
    while c.pos < end:
        child = parse_version_node(data, c.pos)
        children.append(child)
        c.pos += child['length']
        c.align()
    return {'key': key, 'type': value_type, 'value': value, 'children': children,
            'length': length}


FIXED_FILE_INFO = ('signature struc_version file_version_ms file_version_ls '
                   'product_version_ms product_version_ls flags_mask flags os type subtype '
                   'date_ms date_ls').split()


DS_SETFONT = 0x40


def parse_dialogex(data):
    """DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items -> (header dict, item dicts)."""
    c = Cursor(data)
    head = dict(zip('dlgVer signature helpID exStyle style cDlgItems x y cx cy'.split(),
                    c.take('HHIIIHhhhh')))
    if head['signature'] != 0xFFFF:
        raise Failure('not a DLGTEMPLATEEX (signature 0x%X)' % head['signature'])
    head['menu'] = c.sz_or_ord()
    head['windowClass'] = c.sz_or_ord()
    head['title_offset'] = c.pos
    head['title'] = c.wstring()
    if head['style'] & DS_SETFONT:
        head.update(zip('pointsize weight italic charset'.split(), c.take('HHBB')))
        head['typeface'] = c.wstring()
    items = []
    for _ in range(head['cDlgItems']):
        c.align()
        item = dict(zip('helpID exStyle style x y cx cy id'.split(), c.take('IIIhhhhI')))
        item['windowClass'] = c.sz_or_ord()
        item['title'] = c.sz_or_ord()
        item['extra'] = c.take('H')
        c.pos += item['extra']
        items.append(item)
    trailing = data[c.pos:]
    if len(trailing) > 3 or trailing.strip(b'\0'):
        raise Failure('%d unexpected bytes after the last item' % len(trailing))
    return head, items


def parse_dlginit(data):
    """Dialog init records: (control id, message, payload) ..., then a WORD 0.

    Returns the records and whatever follows the terminator."""
    c = Cursor(data)
    records = []
    while True:
        if c.pos + 2 > len(data):
            raise Failure('no WORD 0 terminator after %d record(s)' % len(records))
        control = c.take('H')
        if control == 0:
            return records, data[c.pos:]
        message, length = c.take('HI')
        if c.pos + length > len(data):
            raise Failure('record for control %d claims %d bytes, only %d left'
                          % (control, length, len(data) - c.pos))
        records.append((control, message, data[c.pos:c.pos + length], c.pos - 4))
        c.pos += length


def ico_image(ico):
    """The first (only) image of an .ico file, located through its directory entry."""
    reserved, type_, count = struct.unpack_from('<HHH', ico, 0)
    if (reserved, type_, count) != (0, 1, 1):
        raise Failure('%s: header %r, want one icon image' % (ICO_PATH, (reserved, type_, count)))
    size, offset = struct.unpack_from('<II', ico, 6 + 8)
    return ico[offset:offset + size]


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
        image = ico_image(f.read())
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
        except Failure as e:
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
