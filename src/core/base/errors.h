// Failed system calls and file opens told in Chinese.
#pragma once

#include <QString>

#include <exception>

// What a failed system call's errno means, in Chinese: the C library's text follows the
// locale and is English without one.
QString systemErrorText(int error);

// Why the file at path could not be opened or written, errno being error: a missing file or a
// folder is named as such whatever errno says (Qt opens a folder and then refuses it).
QString fileErrorText(const QString &path, int error);

// "处理时出错：<what>" for an exception caught at a thread's edge, so the work it ended fails
// with words instead of ending the program.
QString processingErrorText(const std::exception_ptr &thrown);
