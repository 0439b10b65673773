// The resident memory of a process the benchmarks measure, as /proc shows it.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

// VmRSS of /proc/PID/status in KiB; none when the process is gone.
inline std::optional<long> rss_kib(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return std::nullopt;
  std::optional<long> kib;
  char line[256];
  while (!kib && std::fgets(line, sizeof line, f)) {
    long value = 0;
    if (std::sscanf(line, "VmRSS: %ld", &value) == 1) kib = value;
  }
  std::fclose(f);
  return kib;
}
