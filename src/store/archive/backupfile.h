#pragma once
// The backup archive: packs the files named by a list of patterns into one
// archive of independently zlib-compressed blocks, optionally split over
// volumes, and restores them. No widgets: its two prompts (the disk prompt and
// the error box) go through the message seam of util/messages.h unless the
// caller assigns OnNeedDisk / OnError.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QIODevice;

namespace archive {

enum TBackupMode { bmAll, bmIncremental };
enum TCompressionLevel { clFastest, clNone, clDefault, clMax };
enum TRestoreMode { rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer };

// Error codes reported at the end of an operation.
enum ArchiveErrorCode {
    errNone = 0,
    errCannotReadFile = 1,
    errCannotReadArchive = 3,
    errCannotWriteArchive = 4,
    errInvalidArchiveType = 5,
    errCompression = 6,
    errCannotCreateTemp = 7,
};
// "Cannot read file", "Cannot read archive", ... ; empty for 0 and unknown codes.
QString ErrorText(int code);

// Failures that leave Backup or Restore by an exception: "Cannot read archive",
// "Invalid archive type", a truncated archive, a stored name that cannot be
// written, and the refusals made before an archive is created (a file that
// cannot be opened, files or totals of 2 GiB or more, a volume size no block
// fits in).
class ArchiveError : public std::runtime_error {
public:
    explicit ArchiveError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// DOS date-time (local time): bits 31-25 year-1980, 24-21 month, 20-16 day,
// 15-11 hour, 10-5 minute, 4-0 seconds/2.
quint32 ToDosDateTime(const QDateTime &t);
QDateTime FromDosDateTime(quint32 dos);

// The archive name that means "the caller's stream".
inline const QString kStreamName = QStringLiteral(":STREAM");

// Where Restore writes the file stored under storedName: the target
// directory and the file-name part of the name (with fullPath, the stored
// path below the target; with an empty target, the stored name itself).
// Nothing when the name is refused because it would land outside the target.
std::optional<QString> RestoreTargetPath(const QString &storedName, const QString &targetDirectory, bool fullPath);

// How an operation (Backup, Restore) reports what went wrong. The error
// state is the contract: an operation that returns has its outcome in its
// return value and in ErrorCode() / ErrorDetail(), which hold the first
// failure it met (later ones are not recorded); a caller needs nothing else.
// The other two ways follow from it:
//  - OnError (by default the error box) only announces that state: it runs
//    once, as the operation returns, with ErrorCode() and its ErrorText(),
//    and only when ErrorCode() is not errNone. A cancelled operation with no
//    error, and one left by an exception, announce nothing.
//  - ArchiveError is thrown, in place of a return, where there can be no
//    outcome (see ArchiveError above). Nothing the operation would have
//    changed is changed (a restore's targets are as they were; a backup
//    leaves at most the volumes IncompleteVolumes() names), and the error
//    state then says nothing about the failure.
class TBackupFile {
public:
    TBackupFile();
    ~TBackupFile();
    // The events receive the object itself, and its running operation
    // refers back to it: it is neither copied nor moved.
    TBackupFile(const TBackupFile &) = delete;
    TBackupFile &operator=(const TBackupFile &) = delete;
    TBackupFile(TBackupFile &&) = delete;
    TBackupFile &operator=(TBackupFile &&) = delete;

    // --- properties (defaults: first value, zero, empty, false) -------------
    QString Version() const { return QStringLiteral("5.00"); }
    void setVersion(const QString &) {} // always "5.00"
    QString BackupTitle;
    TBackupMode BackupMode() const { return backupMode_; }
    void setBackupMode(TBackupMode mode); // bmIncremental also sets SetArchiveFlag
    TCompressionLevel CompressionLevel = clFastest;
    TRestoreMode RestoreMode = rmAll;
    qint64 MaxSize = 0; // 0 = one volume of any size
    bool SetArchiveFlag = false;
    bool RestoreFullPath = false;
    bool SaveFileID = false;
    // Threads that deflate (backup) or inflate (restore) blocks side by side:
    // 0 = one per core, 1 = every block on the calling thread; at most 8.
    // The archive and every event are the same whatever the number; the
    // events and all file and archive access stay on the calling thread.
    int Threads = 0;

    // The stream used for the archive name ":STREAM" (not owned).
    void setStream(QIODevice *stream) { stream_ = stream; }

    // --- events ---------------------------------------------------------------
    std::function<void(TBackupFile &, const QString &fileName, int percent, bool &Continue)> OnProgress;
    // Default: "Please insert disk %s and click OK to continue." (OK/Cancel).
    std::function<void(TBackupFile &, quint16 DiskID, bool &Continue)> OnNeedDisk;
    std::function<void(TBackupFile &, QString &fileName, quint32 FA, bool &DoRestore)> OnRestoreFile;
    std::function<void(TBackupFile &, QString &fileName, QIODevice &stream)> OnFileRestored;
    // Default: an error box with the text.
    std::function<void(TBackupFile &, int Error, const QString &ErrString)> OnError;
    // Runs after every block so the user interface stays alive; default:
    // QCoreApplication::processEvents() when an application object exists.
    std::function<void()> ProcessEvents;

    // --- operations -----------------------------------------------------------
    // True only when the end marker was written. Each volume is written
    // under a temporary name beside its own and put in place (on disk) when
    // it is closed: a full one before the next disk is asked for, the last
    // one after its end marker. A backup that fails or is cancelled removes
    // the volume it was writing; the volumes already in place stay and are
    // named by IncompleteVolumes(). A backup that stops within its first
    // volume therefore leaves no new file, and any earlier archive of that
    // name as it was.
    bool Backup(const QStringList &patterns, const QString &archiveName);
    // True when no error code was recorded and the operation was not cancelled.
    // A missing archive returns false and reports nothing. Each file is
    // written to a temporary file beside its target; the targets are replaced
    // (a link by the file, never written through) only when the whole archive
    // was read without an error. Otherwise, and when an exception leaves,
    // every target stays as it was and the temporary files are removed.
    bool Restore(const QString &archiveName, const QString &targetDirectory);

    // State of the last operation.
    int ErrorCode() const { return error_; }
    // What lies behind the error code, naming the file, e.g.
    // "Cannot write file /data/contact.dat: No space left on device"; empty
    // when there is nothing to add to ErrorText.
    QString ErrorDetail() const { return errorDetail_; }
    int FileCount() const { return fileCount_; } // files written or restored
    qint64 TotalSize() const { return totalSize_; }
    qint64 ProcessedSize() const { return processed_; }
    QString CurrentFile() const { return currentFile_; }
    int VolumeNumber() const { return volume_; }
    // After a backup that did not finish: the volumes it put in place, in
    // order, which hold only the first part of an archive (no end marker).
    // Empty after a backup that finished or stopped within its first volume.
    QStringList IncompleteVolumes() const { return incompleteVolumes_; }

    // The file list Backup builds from its patterns (lower-case full paths,
    // no duplicates, the archive itself skipped); exposed for tests and tools.
    QStringList BuildFileList(const QStringList &patterns, const QString &archiveName) const;

private:
    struct Private;
    const std::unique_ptr<Private> d_;
    TBackupMode backupMode_ = bmAll;
    QIODevice *stream_ = nullptr;
    int error_ = 0;
    QString errorDetail_;
    int fileCount_ = 0;
    qint64 totalSize_ = 0;
    qint64 processed_ = 0;
    QString currentFile_;
    int volume_ = 1;
    QStringList incompleteVolumes_;
};

} // namespace archive
