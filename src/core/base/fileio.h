// Files opened, read and written whole, their descriptors owned: the calls every layer makes
// on the disk, each step's result a value.
#pragma once

#include <QByteArray>
#include <QString>

#include "base/status.h"

#include <sys/stat.h>

// A file descriptor, closed when its owner goes: a step left on the way (an exception, an
// early return) leaks none.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : fd(fd)
    {}
    FileDescriptor(FileDescriptor &&other) noexcept
        : fd(other.release())
    {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~FileDescriptor() { reset(); }

    operator int() const { return fd; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int kept = fd;
        fd = -1;
        return kept;
    }
    // Closes the descriptor held, if any, and holds fd instead; gives close's result.
    int reset(int fd = -1);
    // For a call that opens a file into an int: the one held is closed first.
    int *receive()
    {
        reset();
        return &fd;
    }

private:
    int fd = -1;
};

// A regular file opened for reading, or why not.
struct OpenedFile
{
    FileDescriptor fd;
    struct stat info = {};
    Status status;           // the errno and the path, when it could not be opened
    bool notRegular = false; // a pipe, a socket, a device or a folder is there
    explicit operator bool() const { return fd >= 0; }
};

// Opens a document for reading and stats it, never blocking: a pipe or a device under a
// page's name would hang a plain open or read.
OpenedFile openRegularFile(const QByteArray &path);

// Reads exactly size bytes from fd, from where it stands; false (errno set) on an error or an
// early end.
bool readFully(int fd, char *data, qint64 size);
// The same from offset, leaving where fd stands alone.
bool readFullyAt(int fd, char *data, qint64 size, qint64 offset);
// Whether fd stands at the end of its file (false also on an error).
bool atEnd(int fd);
// Writes all of data to fd; on failure *error (if given) says why.
bool writeAll(int fd, const char *data, qint64 size, int *error = nullptr);

// The folder part of a path as the system spells it, "/" for a name at the top.
QByteArray folderOf(const QByteArray &path);

// Files and folders of the program's own (its journal): reached only through a folder opened
// without following a link, and created new, so a link planted under one of their names can
// never lead a write elsewhere.
// Opens the folder at path, itself no link.
Status openFolder(const QByteArray &path, FileDescriptor *fd);
// Creates the folder name in the folder at, new, the user's alone (0700) whatever the umask,
// and opens it. shown is its path, for the result.
Status makeNewFolderIn(int at, const QByteArray &name, const QString &shown, FileDescriptor *fd);
// Creates the file name in the folder at, for writing with flags, the user's alone (0600)
// whatever the umask. A name already taken, by a file or a link, fails with EEXIST.
Status createFileIn(int at, const QByteArray &name, int flags, const QString &shown,
                    FileDescriptor *fd);
