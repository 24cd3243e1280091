// Helpers of the writer suites: a sample tree with every kind of item an archive holds, and a
// snapshot of a folder (names, kinds, bytes, link texts, permissions) to compare extractions.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "test_support.h"
#include "zip/unzipper.h"
#include "zip/zipper.h"

namespace selvane::test {

struct TreeItem {
  char kind = '?';   // 'f' file, 'd' folder, 'l' link
  std::string data;  // file bytes or link text
  unsigned mode = 0;

  bool operator==(const TreeItem& other) const = default;
};
using TreeSnapshot = std::map<std::string, TreeItem>;

// Short enough that a failed comparison of two trees can be read.
inline void PrintTo(const TreeItem& item, std::ostream* out) {
  *out << item.kind << " 0" << std::oct << item.mode << std::dec << " " << item.data.size()
       << " bytes";
}

// Every item below `folder`, by its path relative to it; links are not followed.
inline TreeSnapshot Snapshot(const std::string& folder) {
  TreeSnapshot snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    TreeItem item;
    item.mode = st.st_mode & 0777;
    if (S_ISDIR(st.st_mode)) {
      item.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      item.kind = 'l';
      item.data = std::filesystem::read_symlink(entry.path()).string();
      item.mode = 0;
    } else {
      item.kind = 'f';
      item.data = ReadFileText(path);
    }
    snapshot[path.substr(folder.size() + 1)] = item;
  }
  return snapshot;
}

// The snapshot as a reader that knows no links or permissions sees it: links become files
// holding their text, every mode is dropped.
inline TreeSnapshot WithoutLinksAndModes(TreeSnapshot snapshot) {
  for (auto& [name, item] : snapshot) {
    if (item.kind == 'l') item.kind = 'f';
    item.mode = 0;
  }
  return snapshot;
}

inline TreeSnapshot WithoutModes(TreeSnapshot snapshot) {
  for (auto& [name, item] : snapshot) item.mode = 0;
  return snapshot;
}

// root/tree/ with an empty file, a compressible and an incompressible file, a nested file, an
// empty folder, a non-ASCII name, a link, and files with unusual permissions.
inline void MakeSampleTree(const std::string& root) {
  const std::string tree = root + "/tree";
  WriteFileText(tree + "/a/b/c.txt", "hello\n");
  WriteFileText(tree + "/zero", "");
  WriteFileBytes(tree + "/random.bin", RandomBytes(200000, 7));
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i % 977) + " of the sample\n";
  WriteFileText(tree + "/text.txt", text);
  WriteFileText(tree + "/caf\xC3\xA9 \xE2\x98\x83.txt", "non-ASCII name\n");
  WriteFileText(tree + "/.hidden", "hidden\n");
  WriteFileText(tree + "/run.sh", "#!/bin/sh\necho hi\n");
  ::chmod((tree + "/run.sh").c_str(), 0750);
  WriteFileText(tree + "/private", "mine\n");
  ::chmod((tree + "/private").c_str(), 0600);
  std::filesystem::create_directories(tree + "/empty");
  std::filesystem::create_directories(tree + "/a/deep/er");
  std::filesystem::create_symlink("a/b/c.txt", tree + "/link");
}

// Extracts every entry with our reader into dest; returns the number extracted. `strong`
// opens AES entries.
inline int ExtractWithReader(const std::string& zip, const std::string& dest,
                             const std::string& password = "",
                             std::shared_ptr<StrongCipher> strong = nullptr) {
  TUnZipper reader;
  reader.SetZipName(zip);
  reader.SetDestDir(dest);
  reader.DoAll = true;
  reader.RecreateDirs = true;
  reader.OverwriteMode = Always;
  reader.DoProcessMessages = false;
  reader.Threads = ReaderThreads();
  reader.Password = password;
  reader.Strong = std::move(strong);
  return reader.UnZip();
}

// Names of the items in a folder whose name starts with the writer's temporary prefix.
inline int CountTempFiles(const std::string& folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(".selvane-", 0) == 0) ++count;
  }
  return count;
}

// The configuration of a lock: the tree below dir/tree relative to dir, with an entry for the
// folder itself and for every folder met.
inline void ConfigureTree(TZipper& zipper, const TempDir& dir, const std::string& zip) {
  zipper.SetZipName(zip);
  zipper.SetRootDir(dir.path());
  zipper.SetRelativePaths(true);
  zipper.AddDirEntriesOnRecurse = true;
  zipper.DoProcessMessages = false;
  zipper.FilesList = {dir / "tree/", dir / "tree/*.*"};
}

}  // namespace selvane::test
