// What the whole-run fuzz targets share: a scratch folder under TMPDIR that is
// removed at exit, whole-file reads and writes, and standard output sent to a
// file around an in-process run.
#pragma once

#include <filesystem>
#include <string>

// Reports a finding on standard error and aborts, so that libFuzzer keeps the input.
[[noreturn]] void finding(const char *what);

// A fresh folder under TMPDIR (or /tmp) named after prefix, removed at exit.
std::filesystem::path make_scratch_folder(const char *prefix);

void write_bytes(const std::filesystem::path &path, const std::string &bytes);
std::string read_bytes(const std::filesystem::path &path);

// Sends standard output to path; returns what restore_standard_output needs.
int send_standard_output_to(const std::filesystem::path &path);
void restore_standard_output(int saved);

// Removes everything inside folder, keeping the folder.
void empty_folder(const std::filesystem::path &folder);
