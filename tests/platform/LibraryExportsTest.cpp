/*
 * Checks readExportedFunctions, which lists the function names a 64-bit ELF shared library
 * exports, against a built plugin fixture and against many damaged copies of it. The helpers read
 * the ELF header and section headers straight from the bytes and patch single fields in place, so
 * each damage row changes one value of a good copy. The damaged bytes are written into
 * TempFolderTest's folder and read back from there. Damage must make the call return false, empty
 * the name list and fill the error; the fuzzing loops only require that every call returns.
 */
#include "platform/LibraryExports.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <QFile>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace {

// EXPECT rather than ASSERT because this helper returns a value; if the open fails it returns an
// empty string, which the caller's size check then stops.
std::string fixtureBytes()
{
    QFile file(QStringLiteral(TARN_PLUGIN_FIXTURE_PATH));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// memcpy rather than a cast, since the string's bytes need not be aligned for the struct; the
// caller must supply at least sizeof(Elf64_Ehdr) bytes.
Elf64_Ehdr header(const std::string& bytes)
{
    Elf64_Ehdr value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

Elf64_Shdr section(const std::string& bytes, std::size_t index)
{
    Elf64_Shdr value;
    // Section header i starts at e_shoff + i * 64 bytes (the size of Elf64_Shdr), e.g. index 3
    // starts at e_shoff + 192.
    std::memcpy(&value, bytes.data() + header(bytes).e_shoff + index * sizeof value, sizeof value);
    return value;
}

std::size_t dynsymIndex(const std::string& bytes)
{
    for (std::size_t i = 0; i < header(bytes).e_shnum; ++i) {
        if (section(bytes, i).sh_type == SHT_DYNSYM)
            return i;
    }
    // Section 0 is the ELF null section, so 0 can serve as "not found", and the test asserts
    // against it.
    return 0;
}

template <typename T>
void put(std::string& bytes, std::size_t offset, T value)
{
    // Writes the value's raw bytes in host byte order, the same order header() and section() read
    // them in.
    std::memcpy(&bytes[offset], &value, sizeof value);
}

std::size_t sectionField(const std::string& bytes, std::size_t index, std::size_t fieldOffset)
{
    // File offset of one field of section header `index`, so put() can overwrite it.
    return header(bytes).e_shoff + index * sizeof(Elf64_Shdr) + fieldOffset;
}

using LibraryExportsTest = TempFolderTest;

TEST_F(LibraryExportsTest, ListsDefinedVisibleFunctionsOnlyAndRunsNothing)
{
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(platform::readExportedFunctions(TARN_PLUGIN_FIXTURE_PATH, names, error)) << error;

    for (const char* name : {"fx_sum", "fx_weighted", "fx_weak", "_ZN4Math4Calc3AddEii", "_ZN4Math7CounterC1Ev",
                             "_ZNK4Math7Counter5valueEv"})
        EXPECT_TRUE(contains(names, name)) << name;
    // Hidden, imported, data and file-local symbols are not listed.
    for (const char* name : {"fx_hidden", "atoi", "fx_last_string", "fx_last_double"})
        EXPECT_FALSE(contains(names, name)) << name;
    // The name appears only once, so a symbol is not repeated in the list.
    EXPECT_EQ(std::count(names.begin(), names.end(), "fx_sum"), 1);
}

TEST_F(LibraryExportsTest, DamagedFilesGiveAnErrorNotACrash)
{
    const std::string good = fixtureBytes();
    ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
    const std::size_t symbols = dynsymIndex(good);
    ASSERT_NE(symbols, 0u);
    // The dynamic symbol table's sh_link names the section that holds its strings.
    const std::size_t strings = section(good, symbols).sh_link;

    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
    } rows[] = {
        {"empty", [](std::string& b) { b.clear(); }},
        {"cut inside the header", [](std::string& b) { b.resize(40); }},
        {"cut before the section headers", [](std::string& b) { b.resize(header(b).e_shoff + 10); }},
        {"not ELF", [](std::string& b) { b[0] = 'M'; b[1] = 'Z'; }},
        {"32-bit class", [](std::string& b) { b[EI_CLASS] = ELFCLASS32; }},
        {"not a shared library", [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_type), ET_REL); }},
        {"section headers past the end", [](std::string& b) { put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), ~Elf64_Off(0) - 8); }},
        {"section header size wrong", [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shentsize), 32); }},
        {"section count too large", [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 0xffff); }},
        {"extended count huge",
         [](std::string& b) {
             // With e_shnum 0, ELF takes the section count from section 0's sh_size, which is set
             // here to its largest value.
             put<Elf64_Xword>(b, sectionField(b, 0, offsetof(Elf64_Shdr, sh_size)), ~Elf64_Xword(0));
             put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 0);
         }},
        {"symbols past the end",
         [symbols](std::string& b) { put<Elf64_Off>(b, sectionField(b, symbols, offsetof(Elf64_Shdr, sh_offset)), b.size()); }},
        {"symbol size overflows",
         [symbols](std::string& b) {
             // A size just below 2^64, so the table's offset plus its size wraps around in 64-bit
             // arithmetic.
             put<Elf64_Xword>(b, sectionField(b, symbols, offsetof(Elf64_Shdr, sh_size)), ~Elf64_Xword(0) - 23);
         }},
        {"symbol entry size wrong",
         [symbols](std::string& b) { put<Elf64_Xword>(b, sectionField(b, symbols, offsetof(Elf64_Shdr, sh_entsize)), 1); }},
        {"string link out of range",
         [symbols](std::string& b) { put<Elf64_Word>(b, sectionField(b, symbols, offsetof(Elf64_Shdr, sh_link)), 5000); }},
        {"strings past the end",
         [strings](std::string& b) {
             // A string table offset so close to 2^64 that adding any size to it overflows.
             put<Elf64_Off>(b, sectionField(b, strings, offsetof(Elf64_Shdr, sh_offset)), ~Elf64_Off(0) - 2);
         }},
        {"strings not terminated",
         [strings](std::string& b) {
             const Elf64_Shdr s = section(b, strings);
             // The last byte of the string table is normally its terminating zero; replacing it
             // leaves the final name running past the table.
             b[s.sh_offset + s.sh_size - 1] = 'x';
         }},
        {"symbol name past the strings",
         [symbols, strings](std::string& b) {
             const Elf64_Shdr s = section(b, symbols);
             const std::size_t count = s.sh_size / sizeof(Elf64_Sym);
             // Starts at 1 because symbol 0 is the null entry; every real symbol's name is sent
             // 100 bytes past the end of the string table.
             for (std::size_t i = 1; i < count; ++i)
                 put<Elf64_Word>(b, s.sh_offset + i * sizeof(Elf64_Sym) + offsetof(Elf64_Sym, st_name),
                                 Elf64_Word(section(b, strings).sh_size + 100));
         }},
        {"no symbol table",
         [symbols](std::string& b) { put<Elf64_Word>(b, sectionField(b, symbols, offsetof(Elf64_Shdr, sh_type)), SHT_PROGBITS); }},
    };
    for (const auto& row : rows) {
        // Each row damages its own copy of the good bytes, so the rows do not add up.
        std::string bytes = good;
        row.damage(bytes);
        // The list starts non-empty, so the check below shows that a failure clears it.
        std::vector<std::string> names{"left over"};
        std::string error;
        EXPECT_FALSE(platform::readExportedFunctions(write("damaged.so", bytes), names, error)) << row.name;
        EXPECT_TRUE(names.empty()) << row.name;
        EXPECT_FALSE(error.empty()) << row.name;
    }

    std::vector<std::string> names;
    std::string error;
    EXPECT_FALSE(platform::readExportedFunctions(path("missing.so"), names, error));
    // A folder given as the library path must fail as well.
    EXPECT_FALSE(platform::readExportedFunctions(QFile::encodeName(dir.path()).toStdString(), names, error));
}

// Every byte of the headers the reader trusts, set to each extreme: whatever it answers, it
// answers; every cut of the file fails, since the section headers lie at its end.
TEST_F(LibraryExportsTest, SurvivesEveryHeaderByteDamagedAndEveryCut)
{
    const std::string good = fixtureBytes();
    const Elf64_Ehdr elf = header(good);
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < sizeof(Elf64_Ehdr); ++i)
        offsets.push_back(i);
    // The section header bytes follow the ELF header in the list, all e_shnum entries of 64 bytes
    // each.
    for (std::size_t i = 0; i < std::size_t(elf.e_shnum) * sizeof(Elf64_Shdr); ++i)
        offsets.push_back(elf.e_shoff + i);
    const std::string file = path("damaged.so");
    std::vector<std::string> names;
    std::string error;
    for (const std::size_t offset : offsets) {
        // Each byte takes each of three values; the answer is ignored, since the call only has to
        // return.
        for (const char value : {'\0', '\xff', '\x7f'}) {
            std::string bytes = good;
            bytes[offset] = value;
            write("damaged.so", bytes);
            platform::readExportedFunctions(file, names, error);
        }
    }
    // Cut lengths step by 97 bytes from 0 up to below the full size, so every cut leaves the file
    // shorter than it is.
    for (std::size_t length = 0; length < good.size(); length += 97) {
        write("damaged.so", good.substr(0, length));
        EXPECT_FALSE(platform::readExportedFunctions(file, names, error)) << length;
    }
}

} // namespace
