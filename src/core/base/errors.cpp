// Failed system calls and file opens told in Chinese.
#include "base/errors.h"

#include <QFileInfo>

#include <cerrno>
#include <new>
#include <stdexcept>

// Words errno values and exceptions in Chinese. systemErrorText goes by the number alone,
// fileErrorText looks at the disk first and falls back to it, and processingErrorText unpacks a
// caught exception by throwing it again.
QString systemErrorText(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("文件或目录不存在");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case EISDIR:
        return QStringLiteral("这是目录，不是文件");
    case ENOTDIR:
        return QStringLiteral("路径中有一部分不是目录");
    case ENAMETOOLONG:
        return QStringLiteral("文件名过长");
    case ENOSPC:
        return QStringLiteral("磁盘空间不足");
#ifdef EDQUOT
    case EDQUOT:
        return QStringLiteral("超出磁盘配额");
#endif
#ifdef ELOOP
    case ELOOP:
        return QStringLiteral("符号链接层数过多");
#endif
    case EROFS:
        return QStringLiteral("文件系统只读");
    case EIO:
        return QStringLiteral("读写出错");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件过多");
    case ENOMEM:
        return QStringLiteral("内存不足");
    case EFBIG:
        return QStringLiteral("文件过大");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("文件正被占用");
    case 0:
        return QStringLiteral("原因不明");
    default:
        return QStringLiteral("系统错误 %1").arg(error);
    }
}

QString fileErrorText(const QString &path, int error)
{
    const QFileInfo info(path);
    if (info.isDir())
        return systemErrorText(EISDIR);
    // Needs the parent folder to exist: when /a/b is missing too, /a/b/c.html gets the ENOENT
    // wording, which names file or folder.
    if (error == ENOENT && !info.exists() && QFileInfo(info.absolutePath()).isDir())
        return QStringLiteral("文件不存在");
    return systemErrorText(error);
}

QString processingErrorText(const std::exception_ptr &thrown)
{
    QString what = QStringLiteral("未知错误");
    try {
        // Rethrowing a null pointer is undefined, so null skips the throw and keeps the default
        // words.
        if (thrown)
            std::rethrow_exception(thrown);
    } catch (const std::bad_alloc &) {
        // Must stand before std::exception, its base class, which would otherwise catch it first.
        what = QStringLiteral("内存不足");
    } catch (const std::exception &error) {
        // An exception with empty text also keeps the default words.
        if (*error.what() != '\0')
            what = QString::fromLocal8Bit(error.what());
    } catch (...) {
    }
    return QStringLiteral("处理时出错：") + what;
}
