// What the tests of the shared /tmp share: a link of one kind put where a program will write a
// file, the check that the program replaced it instead of writing through it, and the line that
// tells, at the end of a run that passed, what was kept and what was lost.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace links {

enum class Kind { Symbolic, Hard, Dangling };

struct Link {
  const char *name;
  std::string path; // where the link is put
  Kind kind;
};

inline void PrintTo(const Link &link, std::ostream *os) { *os << link.name; }
inline std::string nameOf(const testing::TestParamInfo<Link> &info) { return info.param.name; }

// Another user's file beside the links (a hard link needs the same file system) and its content.
inline const std::string kVictim = "/tmp/victim";
inline const std::string kKept = "another user's file, to be kept as it is";
// Where a dangling link points; nothing may appear there.
inline const std::string kNowhere = "/tmp/nowhere";

// Puts kVictim in place and LINK at its path: a symbolic or hard link to kVictim, or a symbolic one
// to kNowhere.
void place(const Link &link);
// LINK's path is now a file of its own holding TEXT, and kVictim (and kNowhere) are as they were.
void expectReplaced(const Link &link, const std::string &text);

std::string fileText(const std::string &path);

// Prints LINE when the whole run has passed.
void sayAtTheEnd(const std::string &line);

} // namespace links
