// The desk's file operations. None of them ever replaces an entry: targets
// are made free with `unique_path` and taken with RENAME_NOREPLACE or O_EXCL,
// and a name taken meanwhile moves on to the next number.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_strict.h"
#include "error.h"

namespace desk {

struct ImportedFile {
    std::string path;
    bool removed = false;  // false: copied, but the source could not be deleted
};

base::json::Json to_json(const ImportedFile& file);

// The system calls the operations make, replaceable so that tests can make
// the failures a root-run CI cannot (EXDEV, EACCES, short copies, races).
// Each answers like the call it stands for: -1 and errno on failure.
struct FileOps {
    int (*rename_noreplace)(const char* from, const char* to);  // renameat2(RENAME_NOREPLACE)
    int (*rename)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*rmdir)(const char* path);
    ssize_t (*read)(int fd, void* buffer, std::size_t size);
    ssize_t (*write)(int fd, const void* buffer, std::size_t size);
    int (*fsync)(int fd);
};

// The calls in use; tests replace members and put the defaults back.
FileOps& file_ops();
FileOps default_file_ops();

// A new folder `name` in `parent`, numbered when the name is taken.
Result<std::string> create_folder(std::string_view parent, std::string_view name);

// Gives the entry at `path` the name `new_name` in the same folder. The same
// name is a no-op; any other existing entry, even one differing only in
// letter case, is native.desk.nameExists.
Result<std::string> rename(std::string_view path, std::string_view new_name);

// Moves `source` into `folder` under its own name (numbered when taken). A
// source already in that folder, however spelt, is answered unchanged.
// Across volumes the entry is copied (files, links, folders) and then the
// source removed.
Result<std::string> move_into(std::string_view source, std::string_view folder);

// Moves a file into `folder`, or copies it when it cannot be moved; a source
// that cannot be deleted after the copy gives `removed` false.
Result<ImportedFile> import_into(std::string_view source, std::string_view folder);

}  // namespace desk
