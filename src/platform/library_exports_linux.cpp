#include "platform/LibraryExports.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_set>

// Only the dynamic symbol table and its string table are read, with pread, so a file cut while
// it is read gives a short read (an error), never a fault as a mapping would.

namespace platform {

namespace {

#if UINTPTR_MAX == 0xffffffffffffffffu
using Ehdr = Elf64_Ehdr;
using Shdr = Elf64_Shdr;
using Sym = Elf64_Sym;
constexpr unsigned char NativeClass = ELFCLASS64;
inline unsigned char symbolType(unsigned char info) { return ELF64_ST_TYPE(info); }
inline unsigned char symbolBinding(unsigned char info) { return ELF64_ST_BIND(info); }
inline unsigned char symbolVisibility(unsigned char other) { return ELF64_ST_VISIBILITY(other); }
#else
using Ehdr = Elf32_Ehdr;
using Shdr = Elf32_Shdr;
using Sym = Elf32_Sym;
constexpr unsigned char NativeClass = ELFCLASS32;
inline unsigned char symbolType(unsigned char info) { return ELF32_ST_TYPE(info); }
inline unsigned char symbolBinding(unsigned char info) { return ELF32_ST_BIND(info); }
inline unsigned char symbolVisibility(unsigned char other) { return ELF32_ST_VISIBILITY(other); }
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char NativeData = ELFDATA2LSB;
#else
constexpr unsigned char NativeData = ELFDATA2MSB;
#endif

class ElfFile {
public:
    explicit ElfFile(int fd, std::uint64_t size) : fd(fd), size(size) {}

    // True when [offset, offset + length) lies inside the file, without overflow.
    bool holds(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= size && length <= size - offset;
    }

    bool read(std::uint64_t offset, void* out, std::uint64_t length) const
    {
        if (!holds(offset, length))
            return false;
        auto* bytes = static_cast<char*>(out);
        while (length > 0) {
            const ssize_t got = ::pread(fd, bytes, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            bytes += got;
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd;
    std::uint64_t size;
};

bool fail(std::string& error, const char* text)
{
    error = text;
    return false;
}

bool readSectionHeaders(const ElfFile& file, std::uint64_t fileSize, const Ehdr& header, std::vector<Shdr>& sections,
                        std::string& error)
{
    if (header.e_shoff == 0)
        return fail(error, "no section headers");
    if (header.e_shentsize != sizeof(Shdr))
        return fail(error, "unexpected section header size");
    std::uint64_t count = header.e_shnum;
    if (count == 0) {
        // More sections than the header's field holds: the count is in the first section header.
        Shdr first;
        if (!file.read(header.e_shoff, &first, sizeof first))
            return fail(error, "section headers outside the file");
        count = first.sh_size;
    }
    if (count == 0 || count > fileSize / sizeof(Shdr))
        return fail(error, "bad section count");
    sections.resize(static_cast<std::size_t>(count));
    if (!file.read(header.e_shoff, sections.data(), count * sizeof(Shdr)))
        return fail(error, "section headers outside the file");
    return true;
}

bool readSection(const ElfFile& file, const Shdr& section, std::vector<char>& out)
{
    if (section.sh_type == SHT_NOBITS || !file.holds(section.sh_offset, section.sh_size))
        return false;
    out.resize(static_cast<std::size_t>(section.sh_size));
    return file.read(section.sh_offset, out.data(), section.sh_size);
}

bool listedSymbol(const Sym& symbol)
{
    const unsigned char type = symbolType(symbol.st_info);
    const unsigned char binding = symbolBinding(symbol.st_info);
    const unsigned char visibility = symbolVisibility(symbol.st_other);
    return symbol.st_shndx != SHN_UNDEF && (type == STT_FUNC || type == STT_GNU_IFUNC)
           && (binding == STB_GLOBAL || binding == STB_WEAK)
           && (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
}

bool readNames(const ElfFile& file, std::uint64_t fileSize, std::vector<std::string>& names, std::string& error)
{
    Ehdr header;
    if (!file.read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return fail(error, "not an ELF file");
    if (header.e_ident[EI_CLASS] != NativeClass || header.e_ident[EI_DATA] != NativeData)
        return fail(error, "not for this machine's word size or byte order");
    if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_type != ET_DYN)
        return fail(error, "not a shared library");

    std::vector<Shdr> sections;
    if (!readSectionHeaders(file, fileSize, header, sections, error))
        return false;

    const Shdr* symbols = nullptr;
    for (const Shdr& section : sections) {
        if (section.sh_type == SHT_DYNSYM) {
            symbols = &section;
            break;
        }
    }
    if (!symbols)
        return fail(error, "no dynamic symbol table");
    if (symbols->sh_entsize != sizeof(Sym) || symbols->sh_size % sizeof(Sym) != 0)
        return fail(error, "bad dynamic symbol entry size");
    if (symbols->sh_link == 0 || symbols->sh_link >= sections.size() || sections[symbols->sh_link].sh_type != SHT_STRTAB)
        return fail(error, "bad string table link");

    std::vector<char> symbolBytes;
    std::vector<char> strings;
    if (!readSection(file, *symbols, symbolBytes))
        return fail(error, "dynamic symbol table outside the file");
    if (!readSection(file, sections[symbols->sh_link], strings))
        return fail(error, "string table outside the file");
    if (strings.empty() || strings.back() != '\0')
        return fail(error, "string table not terminated");

    std::unordered_set<std::string> seen;
    const std::size_t count = symbolBytes.size() / sizeof(Sym);
    for (std::size_t i = 1; i < count; ++i) {
        Sym symbol;
        std::memcpy(&symbol, symbolBytes.data() + i * sizeof(Sym), sizeof symbol);
        if (!listedSymbol(symbol))
            continue;
        if (symbol.st_name >= strings.size())
            return fail(error, "symbol name outside the string table");
        // The table ends with a zero byte, so the name ends inside it.
        std::string name(strings.data() + symbol.st_name);
        if (!name.empty() && seen.insert(name).second)
            names.push_back(std::move(name));
    }
    return true;
}

} // namespace

bool readExportedFunctions(const std::string& path, std::vector<std::string>& names, std::string& error)
{
    names.clear();
    error.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(error, std::strerror(errno));
    struct stat status;
    bool ok = false;
    if (::fstat(fd, &status) != 0)
        error = std::strerror(errno);
    else if (!S_ISREG(status.st_mode))
        error = "not a regular file";
    else
        ok = readNames(ElfFile(fd, static_cast<std::uint64_t>(status.st_size)), static_cast<std::uint64_t>(status.st_size),
                       names, error);
    ::close(fd);
    if (!ok)
        names.clear();
    return ok;
}

} // namespace platform
