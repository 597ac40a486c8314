#pragma once
// A private world for one clipper test: the executable's folder, the data folder, an output
// folder and a PATH of its own (set while the sandbox lives), and a stand-in yt-dlp.
//
// The stand-in is a shell script. It answers "--help" with the file "help" of its control
// folder and "--version" with a fixed text; every other run (a job) is numbered 1, 2, … and
// records its arguments ("argv.N", one per line) and its process id ("pid.N"). What a job
// does is steered by control files, where "NAME.N" applies to run N only and "NAME" to all:
//   info     printed on standard output by an information run ("-J")
//   stdout   printed on standard output by a clip run
//   stderr   printed on standard error, by either
//   exit     the exit code (0 when absent)
//   write    a clip run writes its output file (the "-o" path, "%%" read as "%")
//   partial  a clip run leaves yt-dlp-like partial files beside its output
//   steal    a clip run puts a file under its output's name into the output folder
//   hang     the run starts a child "sleep 300", writes "child.N" and "hanging.N", and waits
// A clip run also records its output path ("out.N"), its folder's mode ("mode.N") and what
// that folder held when it began ("seen.N").

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class ClipController;

class FakeYtDlp
{
public:
    // How the script names its interpreter on its first line.
    enum class Shebang {
        Shell,        // "#!/bin/sh"
        FakePython,   // "#!<control>/fakepy", a stand-in python3
        EnvFakePython // "#!/usr/bin/env tovaro-fakepy" (the stand-in, found on PATH)
    };

    // Writes the script to `scriptPath` (executable) with its control folder `controlDir`.
    // `envBinDir` receives "tovaro-fakepy" for Shebang::EnvFakePython.
    FakeYtDlp(const QString &scriptPath, const QString &controlDir, Shebang shebang = Shebang::Shell,
              const QString &envBinDir = QString());

    QString path() const { return m_path; }
    QString controlDir() const { return m_control; }

    // Writes a control file (see above). `curl_cffi` makes the stand-in python3 import it.
    void set(const QString &name, const QByteArray &value = QByteArray()) const;
    QByteArray control(const QString &name) const; // a control or record file, empty when absent
    bool has(const QString &name) const;

    int runs() const;                 // job runs so far
    QStringList argv(int run) const;  // the arguments of job run `run`
    qint64 pid(int run) const;        // 0 when unknown
    qint64 childPid(int run) const;   // the "sleep" of a hanging run, 0 when unknown
    int helpRuns() const;             // "--help" runs so far
    int curlCffiProbes() const;       // "-c import curl_cffi" runs of the stand-in python3

private:
    QString m_path;
    QString m_control;
};

class ClipSandbox
{
public:
    ClipSandbox();  // sets PATH to bin() alone
    ~ClipSandbox(); // restores PATH
    ClipSandbox(const ClipSandbox &) = delete;
    ClipSandbox &operator=(const ClipSandbox &) = delete;

    bool isValid() const { return m_root.isValid(); }
    QString root() const { return m_root.path(); }
    QString app() const { return root() + QStringLiteral("/app"); }   // the executable's folder
    QString data() const { return root() + QStringLiteral("/data"); } // the data folder
    QString out() const { return root() + QStringLiteral("/out"); }   // an output folder
    QString bin() const { return root() + QStringLiteral("/bin"); }   // the only folder on PATH
    QString control() const { return root() + QStringLiteral("/control"); }

    // Points the controller at app() and data().
    void attach(ClipController &controller) const;

private:
    QTemporaryDir m_root;
    QByteArray m_savedPath;
};

// Writes an executable shell script (creating its folder).
bool writeScript(const QString &path, const QByteArray &body);
// True when no process `pid` is left (none, or only its zombie).
bool processGone(qint64 pid);
// Names of the entries of `folder`, hidden ones included, sorted.
QStringList folderEntries(const QString &folder);
