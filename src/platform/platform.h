// The one seam between both tools and the operating system. Everything above
// it (the runs, the record, the names, the copy, the listing, the pack logic)
// reaches files, folders and the process only through these operations, in
// this project's words. platform_posix.cpp implements them with POSIX calls
// (and, on Linux, its faster ones); platform_windows.cpp with the Win32 API.
//
// A failing operation returns its failure value and leaves errno set, on
// Windows too, where the system's error is mapped to the errno value that
// means the same; error_text gives the words for it, the same on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using platform_file = std::intptr_t;
constexpr platform_file NO_FILE = -1;

// Which file a name leads to, whatever the name: device and inode on POSIX,
// volume serial number and file index on Windows.
struct file_identity {
    std::uint64_t device;
    std::uint64_t inode;
};

inline bool same_file(const file_identity &one, const file_identity &other) {
    return one.device == other.device && one.inode == other.inode;
}

enum class file_kind {
    regular,
    folder,
    link,  // a symbolic link (a reparse point on Windows), seen only where links are not followed
    other, // a device, a FIFO, a socket
};

struct file_info {
    file_kind kind;
    file_identity identity;
    std::uint64_t size;
    std::uint64_t links; // how many names the file has
    // Permission bits, owner and group (POSIX); 0 on Windows, whose files
    // take their folder's permissions.
    std::uint32_t mode;
    std::uint32_t owner;
    std::uint32_t group;
};

// The process.

// Standard output and error in binary mode (Windows), and a write past a
// file-size limit or into a pipe that nobody reads failing (EFBIG, EPIPE)
// instead of a signal ending the run (POSIX). Called first by both tools.
void prepare_process();

// A number that no other running process has.
std::uint64_t process_number();

// The words for an errno value, "No such file or directory" and the like.
const char *error_text(int error);

// Whether paths are read as Windows reads them (drives, "\\" as a separator,
// device names): see safe_name.h.
#ifdef _WIN32
constexpr bool WINDOWS_PATHS = true;
#else
constexpr bool WINDOWS_PATHS = false;
#endif

// Milliseconds since some fixed moment, never going back.
std::uint64_t monotonic_milliseconds();

// Makes path the current folder.
bool change_folder(const char *path);

// On Windows, when the tool's console is its own, so that it closes as the
// tool ends (the tool was started from Explorer, say by a file dropped on
// it), and standard input is that console: asks for a key and waits for it,
// so that the user can read what was printed. Nothing anywhere else.
void wait_for_key_before_the_console_closes();

// Standard streams.

bool standard_output_is_terminal();
bool standard_error_is_terminal();

// Standard output as a file to copy bytes to (in binary mode on Windows).
platform_file standard_output_file();

// Writes all count bytes to standard output or error; false if that failed.
bool write_standard_output(const void *bytes, std::size_t count);
bool write_standard_error(const void *bytes, std::size_t count);

// Opening and closing files. Names are relative to the current folder, or
// absolute, and their bytes go to the file system as they stand.

// Opens a file for reading, as the C library's fopen would (a FIFO waits for
// its writer), shared so that others may still rename, replace or remove it.
// Any kind of file opens; describe_file tells which it is.
platform_file open_for_reading(const char *name);

// The same, but never waiting: a FIFO opens at once.
platform_file open_for_reading_now(const char *name);

// Creates name for reading and writing, failing with EEXIST if anything is
// there. New files get the platform's default permissions.
platform_file create_file(const char *name);

// Opens an existing file for writing without emptying it and without waiting
// should it be a FIFO.
platform_file open_for_writing(const char *name);

// Opens an existing regular file for reading and writing, shared as
// open_for_reading is.
platform_file open_for_reading_and_writing(const char *name);

// Cuts a file back to size bytes.
bool cut_file_to(platform_file file, std::uint64_t size);

// When a file's bytes last changed, as the system keeps it, to be given back
// to the file as it was: only the platform reads its fields.
struct file_time {
    std::int64_t whole;    // seconds since the epoch on POSIX; the FILETIME on Windows
    std::int64_t fraction; // nanoseconds on POSIX; 0 on Windows
};

// An open file's modification time.
bool modification_time_of(platform_file file, file_time &time);

// Gives an open file the modification time it had, as after a write cut
// back; its access time stays as it is.
bool set_modification_time(platform_file file, const file_time &time);

// Gives a new file the permission bits of the file it replaces, and (when
// running as root) its owner and group; nothing on Windows.
bool take_permissions_of(platform_file file, const file_info &replaced);

bool describe_file(platform_file file, file_info &info);

// Empties an open file.
bool empty_file(platform_file file);

// Closes a file whose writing has been checked or that was only read.
void close_file(platform_file file);

// Closes a written file; false if the system reports that something written
// did not reach it.
bool close_written_file(platform_file file);

// Flushes a file's bytes to the disk.
bool flush_file(platform_file file);

// A file open for reading as a stream of bytes, "rb"; the stream then owns the
// file, and closing the stream closes it. Null on failure, the file left open.
std::FILE *stream_of(platform_file file);

// What name leads to, links followed; false if nothing (errno says why).
bool look_up(const char *name, file_info &info);

// Reading and writing.

// Reads up to count bytes at offset: the count read, 0 at the end, -1 on error.
long long read_at(platform_file file, void *into, std::size_t count, std::uint64_t offset);

// Writes all count bytes at offset, or at the file's position moving it on.
bool write_all_at(platform_file file, const void *bytes, std::size_t count, std::uint64_t offset);
bool write_all(platform_file file, const void *bytes, std::size_t count);

// Copies up to count bytes in the kernel, from offset from of input to offset
// *to of output (its position when to is null), moving both offsets on:
// returns the count copied, 0 at the end of the input, -1 on error. errno is
// ENOSYS where the system or its file system has no such copy.
long long copy_in_kernel(platform_file input, std::uint64_t &from, platform_file output,
                         std::uint64_t *to, std::size_t count);

// Makes count bytes of output from offset *to (its position when to is null)
// share input's blocks from offset from, without copying them, moving both
// offsets on: 1 when done; 0 where these files' file system cannot share
// blocks (or not between these two files); -1 when it was not done for
// another reason (offsets or a count off the file system's blocks, a range
// past the input's end, an output that is no file). Nothing is written but on 1.
int share_blocks(platform_file input, std::uint64_t &from, platform_file output, std::uint64_t *to,
                 std::size_t count);

// The next run of bytes that file holds from offset from on, [start, end),
// skipping the holes of a sparse file; false when only a hole (or nothing)
// is left. Where holes cannot be told, the rest of the file is one run.
bool next_data_run(platform_file file, std::uint64_t from, std::uint64_t size, std::uint64_t &start,
                   std::uint64_t &end);

// Tells the system that file will be read front to back, so that it reads
// ahead further; only a hint.
void expect_reading_through(platform_file file);

// Asks the disk to start writing count bytes of file from offset; only a hint.
void start_writeback(platform_file file, std::uint64_t offset, std::uint64_t count);

// Folders.

// Makes one folder level, with the default permissions; false (errno set)
// when it made none, as where one stands already (EEXIST). Callers that try
// the file they want next may leave the result to that.
bool make_folder(const char *name);

// Removes the file at name, or the empty folder there when folder is set;
// false (errno set) if it could not.
bool remove_path(const char *name, bool folder);

// Files made new in one go. Each is created as create_file creates it (so
// never over an existing one), given its bytes and closed; the system may
// make them side by side, in any order. After the call error is 0 for a
// file made whole, or the errno of the step that failed, and made says
// whether the file was created at all (a failed one may hold part of its
// bytes). false when the system offers no such way (then nothing was done):
// on Linux without io_uring or where it is refused, in the portable and the
// Windows builds.
constexpr std::size_t NEW_FILES_MOST = 2048;
struct new_file {
    const char *name;
    const unsigned char *bytes;
    std::uint32_t size;
    int error;
    bool made;
};
bool make_new_files(new_file *files, std::size_t count);

// Whether make_new_files may work here at all; the first call makes ready
// what it needs, and false stays false.
bool can_make_new_files();

// A folder open for what is done in it. What the platform keeps for it (a
// descriptor, a path, its listing, its lock) is the platform's own, opened by
// the calls below and given back by close_folder; the layer above only hands
// it on. An open_folder that a call has moved into another is not closed
// again.
struct folder_state;
struct open_folder {
    folder_state *state = nullptr;
};

// Opens a folder (the current one for "."); false if it is none.
bool open_folder_at(const char *path, open_folder &folder);

// Opens the folder at path, relative to the open folder base, without
// following a symbolic link (a reparse point on Windows) at any of its
// components: one fails with ELOOP. The folders on the way are checked each
// in its turn, so that a link swapped in meanwhile is met too.
bool open_folder_without_links(const open_folder &base, const char *path, open_folder &folder);

// Opens name in folder for reading, as open_for_reading_now does, but never
// through a symbolic link: as open_for_reading_without_links does.
platform_file open_for_reading_in(const open_folder &folder, const char *name);

// Opens the file at path, relative to the open folder base, for reading as
// open_for_reading_now does, reached as open_folder_without_links reaches a
// folder: a link at any component of path, its last too, fails with ELOOP.
platform_file open_for_reading_without_links(const open_folder &base, const char *path);

// What the file at path, relative to base, is, reached as
// open_for_reading_without_links reaches it; false if nothing, or ELOOP for
// a link at any component of path.
bool look_up_without_links(const open_folder &base, const char *path, file_info &info);

// Files read ahead side by side, while the caller goes on. A batch is
// started, then finished, one batch at a time: a few helper threads take its
// files in any order, the caller joins them when it finishes the batch, and
// that returns once every file is done. Signals never go to a helper, so the
// run's handlers run where they always ran. Each file is opened at its path
// in its folder as open_for_reading_without_links opens it (or, with no
// folder, by its path as open_for_reading_now opens it) and described, and one that is a regular
// file with room for all its bytes and one byte more is read from its start
// (the byte more is there only if it grew); one read whole with fewer bytes
// than close_below is closed at once. Nothing that failed is reported: file
// is NO_FILE when it did not open, described false when it could not be
// described, got the count read or -1 when it was not read or the read
// failed, for the caller to do it again the plain way, which says why. The
// folder stays open until the batch is finished. A file to be looked at only
// is neither opened nor read: it is looked up at its path in its folder as
// look_up_without_links does (with no folder, as look_up does), and
// described tells whether that worked.
constexpr std::size_t READ_AHEAD_MOST = 256;
struct file_read_ahead {
    const open_folder *folder;
    const char *name;
    unsigned char *bytes;
    std::size_t room;
    std::uint64_t close_below;
    platform_file file;
    file_info info;
    bool described;
    long long got;
    bool look_only = false;
};
void start_reading_ahead(file_read_ahead *files, std::size_t count);
void finish_reading_ahead();

// Opens the subfolder name of parent, never through a symbolic link: a link
// there fails with ELOOP.
bool open_subfolder(const open_folder &parent, const char *name, open_folder &inner);

void close_folder(open_folder &folder);

bool folder_identity(const open_folder &folder, file_identity &identity);

// Every entry of a folder but "." and "..", once per open folder, with its
// kind, links not followed; its other facts are not looked up (they are 0),
// since each costs a call per entry. An entry that goes away while the
// folder is read is left out.
struct folder_entry {
    std::string name;
    file_info info;
    bool representable; // false where the name has characters the narrow names cannot hold
};
bool read_folder(open_folder &folder, std::vector<folder_entry> &entries);

// What name in folder is, links not followed (or followed); false if nothing.
bool look_up_in(const open_folder &folder, const char *name, bool follow_links, file_info &info);

// Takes the folder's lock, waiting while another run holds it, for as long as
// the folder stays open. Where the system has no such lock it goes on
// unlocked. No file is made for it, in the folder or elsewhere. The lock is
// the process's: taken again through another open folder of the same
// process, it goes on at once (a writable mount holds it through the
// archive_pack run that commits its edits).
void lock_folder(const open_folder &folder);

// Takes the folder's lock as lock_folder does, but waits at most milliseconds
// for another run to let it go: false when that one holds it still.
bool lock_folder_within(const open_folder &folder, unsigned milliseconds);

// Who holds the folder's lock, where the system tells (Linux, through
// /proc): the process that has it open, and its program's name. False when
// it cannot be told.
struct lock_holder {
    std::string program;
    std::uint64_t process = 0;
};
bool find_lock_holder(const open_folder &folder, lock_holder &holder);

// Whether folder is open.
bool is_open(const open_folder &folder);

// Temporary files, which become files of a pair by a rename. Where the
// system can, a temporary has no name while it is written, so that however
// the process ends nothing of it is left; elsewhere it has one of its own
// from the start, ".<name>.<process>.<n>". Either way the name is noted for
// the interrupt handler before the file can stand under it, until
// forget_temporaries.

// Creates the temporary for the pair's file name in folder, for reading and
// writing; temporary gets its name, or stays empty while it has none. NO_FILE
// on failure (errno set), temporary then the name that could not be made.
platform_file create_temporary_in(const open_folder &folder, const char *name,
                                  std::string &temporary);

// Gives a temporary from create_temporary_in without a name one, right
// before the renames; true at once when it has one. False on failure (errno
// set), temporary then the name that could not be given.
bool name_temporary_in(const open_folder &folder, platform_file file, const char *name,
                       std::string &temporary);

// Whether a file's name is one that the temporaries for pair_name get
// (".<pair_name>.<process>.<n>", or the same with ".old" for a file kept
// aside by replace_keeping_old); mine when the process is this one.
bool is_temporary_name(const std::string &name, const char *pair_name, bool &mine);

// Renames from to to in folder, replacing whatever file stood there.
bool rename_in(const open_folder &folder, const char *from, const char *to);

// Swaps the files at one and other in folder in one step, both standing;
// false (errno set) if it could not: ENOSYS or EINVAL where the system or
// its file system cannot swap (nothing was done), the caller then renaming.
bool exchange_in(const open_folder &folder, const char *one, const char *other);

// Renames from to to in folder, failing with EEXIST if anything stands there.
bool rename_in_without_replacing(const open_folder &folder, const char *from, const char *to);

// Puts the file temporary in place of name in folder, keeping the file that
// stood there under old_name, which then holds it, so that put_back can
// restore it; old_name is empty when no file stood there. A file that cannot
// be kept aside is not replaced, and a folder standing at name never is:
// EISDIR. On failure old_name is empty, unless the old file could not be put
// back at name: it then stands under old_name.
bool replace_keeping_old(const open_folder &folder, const std::string &temporary, const char *name,
                         std::string &old_name);

// Puts the file kept by replace_keeping_old back in place of name; false if
// it could not, and it is still under old_name.
bool put_back(const open_folder &folder, const std::string &old_name, const char *name);

// Removes the file name in folder; false (errno set) if it could not.
bool remove_in(const open_folder &folder, const char *name);

// Flushes the folder's entries (the renames) to the disk.
bool flush_folder(const open_folder &folder);

// Interrupts. Should the process be interrupted before the new pair is in
// place (SIGINT, SIGTERM or SIGHUP on POSIX, unless the process started with
// it ignored; Ctrl-C, Ctrl-Break or its console closing on Windows), the
// temporaries noted here are removed and a noted data file is cut back to its
// old size and given back its modification time, and the process then ends as the interrupt would
// have ended it. Only system calls that are safe in a signal handler do that work.

// Starts watching for interrupts. Both tools do, each noting what it leaves
// unfinished.
void clean_up_on_interrupt();

// A file in folder to remove on an interrupt; until forget_temporaries.
// Temporaries are noted as they are made or named.
void note_temporary(const open_folder &folder, const char *name);
void forget_temporaries();

// A data file being appended to, to cut back to size on an interrupt and
// give back the modification time it had; until forget_appended_file.
void note_appended_file(platform_file file, std::uint64_t size, const file_time &time);
void forget_appended_file();

// An unpacking run's outputs that an interrupt removes, so that no file of
// an entry the run has not finished is left: the file of the entry being
// copied, and the files and folders made ahead for entries it has not come
// to. Each is noted by a path of length bytes in the caller's memory, which
// stays as it is until it is forgotten (the handler copies the bytes, so a
// path need not end there). The files go first, then the folders, last
// noted first, those below the kept count staying.
constexpr std::size_t FOLDERS_MADE_AHEAD_MOST = 8 * NEW_FILES_MOST;
// The entry's output file, open: where its path is a link, the file it led
// to is removed (where the system can tell it), never anything else.
void note_entry_output(platform_file output, const char *path, std::size_t length);
void forget_entry_output();
// After a failed write to the noted entry's output, still open: removes the
// file at its path when that is the file open (never a link there, nor the
// file it leads to, nor a file the run did not open), as the entry's copy
// failed, and forgets it. On Windows the file goes once it is closed.
void remove_failed_entry_output();
void note_file_made_ahead(std::size_t slot, const char *path,
                          std::size_t length); // slot < NEW_FILES_MOST
void forget_file_made_ahead(std::size_t slot);
// Folders are noted in the order they are made, slot after slot; those
// below kept stay (their entries were come to), those from slot on are
// forgotten (removed by the run).
void note_folder_made_ahead(std::size_t slot, const char *path, std::size_t length);
void keep_folders_made_ahead(std::size_t kept);
void forget_folders_made_ahead_from(std::size_t slot);
// Forgets every file and folder made ahead, for a new stretch.
void forget_made_ahead();

// Between these an interrupt waits: the renames that put the pair in place
// are never cut in two. An interrupt that came meanwhile ends the process as
// the second one returns, and finds whatever is still noted.
void hold_interrupts();
void release_interrupts();
