// SPDX-License-Identifier: Apache-2.0
#include "dlopen/note.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Both notes land in the same section, so the tests below also cover how consecutive notes are
// padded. The first arguments must differ, as they name the variables.
VELK_DLOPEN_NOTE(first, "libvelk-first.so.1", "first", "the first library",
                 "required");
VELK_DLOPEN_NOTE(second, "libvelk-second.so.2", "second", "the second library",
                 "recommended");

// The section of this test's own executable, as the linker left it.
struct Section {
  Elf64_Shdr header{};
  std::string bytes;
};

// Reads the executable from disk, since the section headers need not be mapped at run time. The
// result keeps its empty bytes when the file cannot be opened or mapped, or when no section has
// the name.
Section find_section(const char* wanted) {
  Section found;
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return found;
  struct stat st {};
  ::fstat(fd, &st);
  void* map = ::mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return found;
  const char* file = static_cast<const char*>(map);
  Elf64_Ehdr ehdr;
  std::memcpy(&ehdr, file, sizeof ehdr);
  Elf64_Shdr names;
  // e_shstrndx is the index of the section that holds the section names; each sh_name is an offset
  // into it.
  std::memcpy(&names, file + ehdr.e_shoff + ehdr.e_shstrndx * sizeof names,
              sizeof names);
  for (unsigned i = 0; i < ehdr.e_shnum; ++i) {
    Elf64_Shdr shdr;
    std::memcpy(&shdr, file + ehdr.e_shoff + i * sizeof shdr, sizeof shdr);
    if (std::strcmp(file + names.sh_offset + shdr.sh_name, wanted) == 0) {
      found.header = shdr;
      // Copied, because the mapping is gone by the time the caller looks at the bytes.
      found.bytes.assign(file + shdr.sh_offset, shdr.sh_size);
    }
  }
  ::munmap(map, st.st_size);
  return found;
}

struct Note {
  std::string owner;
  uint32_t type;
  std::string payload;
};

// The notes of a note section, in order.
std::vector<Note> notes_of(std::string_view bytes) {
  std::vector<Note> notes;
  // Rounds up to a multiple of 4: 4 stays 4, 5 becomes 8.
  auto align4 = [](size_t n) { return (n + 3) & ~size_t{3}; };
  // A note starts with three 32-bit words: owner length, payload length and type.
  while (bytes.size() >= 12) {
    uint32_t header[3];
    std::memcpy(header, bytes.data(), sizeof header);
    // The lengths in the header leave out the padding. An owner of 4 bytes and a payload of 101
    // give 12 + 4 + 104 = 120.
    size_t size = 12 + align4(header[0]) + align4(header[1]);
    // A note that claims more than is left ends the walk, which keeps remove_prefix within the
    // view.
    if (size > bytes.size()) break;
    notes.push_back(
        {std::string(bytes.substr(12, header[0])), header[2],
         std::string(bytes.substr(12 + align4(header[0]), header[1]))});
    bytes.remove_prefix(size);
  }
  return notes;
}

TEST(DlopenNote, TheSectionIsAnAllocatedReadOnlyNoteSection) {
  Section section = find_section(".note.dlopen");
  ASSERT_FALSE(section.bytes.empty()) << "no .note.dlopen section";
  EXPECT_EQ(section.header.sh_type, SHT_NOTE);
  // The mask ignores other flags; equality with SHF_ALLOC means allocated and not writable.
  EXPECT_EQ(section.header.sh_flags & (SHF_ALLOC | SHF_WRITE), SHF_ALLOC);
  EXPECT_EQ(section.header.sh_addralign, 4u);
}

TEST(DlopenNote, EachLibraryHasANoteWithItsZeroTerminatedJson) {
  std::vector<Note> notes = notes_of(find_section(".note.dlopen").bytes);
  // In whatever order the compiler emits them.
  std::sort(notes.begin(), notes.end(),
            [](const Note& a, const Note& b) { return a.payload < b.payload; });
  // Must stop the test on a mismatch, because the loop indexes json by note.
  ASSERT_EQ(notes.size(), 2u);
  const char* json[] = {
      "[{\"soname\":[\"libvelk-first.so.1\"],\"feature\":\"first\","
      "\"description\":\"the first library\",\"priority\":\"required\"}]",
      "[{\"soname\":[\"libvelk-second.so.2\"],\"feature\":\"second\","
      "\"description\":\"the second library\",\"priority\":"
      "\"recommended\"}]"};
  for (size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE(i);
    // The length 4 takes in the literal's terminating zero, which the note's owner size counts
    // too.
    EXPECT_EQ(notes[i].owner, std::string("FDO", 4));
    EXPECT_EQ(notes[i].type, 0x407c0c0au);
    EXPECT_EQ(notes[i].payload, std::string(json[i]) + '\0');
  }
}

}  // namespace
