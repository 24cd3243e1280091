// A configuration folder of the fuzz target's own, made once per process, so that the readers
// of the program's files read what the fuzzer wrote and never the user's own files.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

inline std::string ScratchConfigFolder() {
  static const std::string folder = [] {
    char home[] = "/tmp/selvane-fuzz-config-XXXXXX";
    const std::string made = ::mkdtemp(home);
    ::setenv("XDG_CONFIG_HOME", made.c_str(), 1);
    ::mkdir((made + "/selvane").c_str(), 0700);
    return made + "/selvane";
  }();
  return folder;
}
