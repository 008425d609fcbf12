"""Reading PE files and the resource formats Tarvok's checks look at.

Only the Python standard library is used: the file is read with struct.
Anything malformed raises PEFormatError.
"""
import struct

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
        raise PEFormatError('%d resources of type %s, id %s, language %s (want 1)'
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
        raise PEFormatError('not a DLGTEMPLATEEX (signature 0x%X)' % head['signature'])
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
        raise PEFormatError('%d unexpected bytes after the last item' % len(trailing))
    return head, items


def parse_dlginit(data):
    """Dialog init records: (control id, message, payload) ..., then a WORD 0.

    Returns the records and whatever follows the terminator."""
    c = Cursor(data)
    records = []
    while True:
        if c.pos + 2 > len(data):
            raise PEFormatError('no WORD 0 terminator after %d record(s)' % len(records))
        control = c.take('H')
        if control == 0:
            return records, data[c.pos:]
        message, length = c.take('HI')
        if c.pos + length > len(data):
            raise PEFormatError('record for control %d claims %d bytes, only %d left'
                          % (control, length, len(data) - c.pos))
        records.append((control, message, data[c.pos:c.pos + length], c.pos - 4))
        c.pos += length


def ico_image(ico, label='the .ico file'):
    """The first (only) image of an .ico file, located through its directory entry."""
    reserved, type_, count = struct.unpack_from('<HHH', ico, 0)
    if (reserved, type_, count) != (0, 1, 1):
        raise PEFormatError('%s: header %r, want one icon image' % (label, (reserved, type_, count)))
    size, offset = struct.unpack_from('<II', ico, 6 + 8)
    return ico[offset:offset + size]
