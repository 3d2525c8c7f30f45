// The parts of the PE/COFF image format the loader reads (32-bit images only).
#pragma once

#include <cstdint>

namespace qv::pe
{

// Field order and sizes follow the on-disk PE layout, so each struct can be read directly over the
// image bytes.
struct DosHeader
{
    uint16_t magic; // "MZ"
    uint16_t unused[29];
    // File offset of NtHeaders32 from the start of the image.
    int32_t peOffset;
};

struct FileHeader
{
    uint16_t machine;
    uint16_t sectionCount;
    uint32_t timeStamp;
    uint32_t symbolTable;
    uint32_t symbolCount;
    uint16_t optionalHeaderSize;
    uint16_t characteristics;
};

struct DataDirectory
{
    // An RVA, relative to the image base where the image is mapped, not a file offset.
    uint32_t rva;
    uint32_t size;
};

// Indices into OptionalHeader32::directories.
enum Directory
{
    kExportDirectory = 0,
    kImportDirectory = 1,
    kRelocationDirectory = 5,
    kTlsDirectory = 9,
};

struct OptionalHeader32
{
    uint16_t magic; // 0x10b
    uint8_t linkerVersion[2];
    uint32_t codeSize, dataSize, bssSize;
    uint32_t entryPoint;
    uint32_t codeBase, dataBase;
    uint32_t imageBase;
    uint32_t sectionAlignment, fileAlignment;
    uint16_t versions[6];
    uint32_t win32Version;
    uint32_t imageSize;
    uint32_t headersSize;
    uint32_t checksum;
    uint16_t subsystem, dllCharacteristics;
    uint32_t stackReserve, stackCommit, heapReserve, heapCommit;
    uint32_t loaderFlags;
    uint32_t directoryCount;
    // Only the first directoryCount entries are defined by the image.
    DataDirectory directories[16];
};

struct NtHeaders32
{
    uint32_t signature; // "PE\0\0"
    FileHeader file;
    OptionalHeader32 optional;
};

struct SectionHeader
{
    char name[8];
    uint32_t virtualSize;
    // The section's place in memory relative to the image base; rawOffset and rawSize locate its
    // bytes in the file.
    uint32_t rva;
    uint32_t rawSize;
    uint32_t rawOffset;
    uint32_t relocations, lineNumbers;
    uint16_t relocationCount, lineNumberCount;
    uint32_t characteristics;
};

struct ExportDirectory
{
    uint32_t characteristics, timeStamp;
    uint16_t majorVersion, minorVersion;
    uint32_t name;
    uint32_t ordinalBase;
    uint32_t functionCount, nameCount;
    // RVAs of three arrays: function RVAs, name RVAs, and the ordinals paired with each name.
    uint32_t functions, names, nameOrdinals;
};

struct ImportDescriptor
{
    // An entry in these arrays with kImportByOrdinal set names its import by ordinal rather than
    // by a name RVA.
    uint32_t names; // OriginalFirstThunk
    uint32_t timeStamp;
    uint32_t forwarderChain;
    uint32_t dllName;
    uint32_t slots; // FirstThunk
};

struct RelocationBlock
{
    uint32_t pageRva;
    uint32_t size; // with this header
};

struct TlsDirectory32
{
    uint32_t dataStart, dataEnd; // virtual addresses, as are the rest
    uint32_t indexAddress;
    uint32_t callbacks;
    uint32_t zeroFillSize;
    uint32_t characteristics;
};

constexpr uint16_t kMachineI386 = 0x14c;
constexpr uint16_t kOptionalMagic32 = 0x10b;
constexpr uint32_t kImportByOrdinal = 0x80000000u;
constexpr uint32_t kProcessDetach = 0;
constexpr uint32_t kProcessAttach = 1;

// Entry points as Windows calls them: DllMain and the TLS callbacks.
using EntryPoint = int(__attribute__((stdcall)) *)(void* module, uint32_t reason, void* reserved);

} // namespace qv::pe
