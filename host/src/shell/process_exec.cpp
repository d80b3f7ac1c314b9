/*
 * Swaps the running process image for another program with execv, trying one substitute if the
 * first cannot be started.
 */
#include "shell/process_exec.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/system_error.hpp"

namespace bw::shell {

namespace {

std::string exec(const std::string& program, std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (auto& argument : argv) raw.push_back(argument.data());
  raw.push_back(nullptr);
  // A successful exec drops unwritten stdio buffers, so they are flushed first.
  std::fflush(nullptr);
  ::execv(program.c_str(), raw.data());
  return last_system_error_text();
}

}  // namespace

std::string replace_process(const std::string& program, std::vector<std::string> argv, const StartInstead& instead) {
  // Keeps `argv` non-empty, since a substitute's name is written to its front.
  if (argv.empty()) argv.push_back(program);
  std::string why = exec(program, argv);
  if (!instead) return why;
  std::fprintf(stderr, "brushwell: %s cannot be started: %s\n", program.c_str(), why.c_str());
  auto other = instead(why);
  if (!other) return why;
  argv.front() = *other;
  return exec(*other, argv);
}

}  // namespace bw::shell
