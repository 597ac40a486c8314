/*
 * Lets clip tests run against a shell script that poses as yt-dlp and is steered and watched
 * through small files in a control folder. FakeYtDlp writes the script; set() places the files
 * that change its behaviour, and the readers return what each run, numbered from 1, left there.
 * ClipSandbox makes the folders and narrows PATH to its own bin folder for as long as it lives, so
 * it must outlast the runs.
 */
#include "clipsandbox.h"

#include "clipcontroller.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A setting named with a run number wins over the plain one: exit.2 changes the second run only,
// exit every run. Help and version calls leave before the counter, so they take no number. The
// text starts with a line break, which ends the shebang line put before it.
const char kScript[] = R"SH(
PATH=/usr/bin:/bin
export PATH
ctl='@CTL@'
case "$1" in
--help) echo x >>"$ctl/help-runs"; cat "$ctl/help" 2>/dev/null; exit 0 ;;
--version) echo 2023.03.04; exit 0 ;;
esac
n=$(( $(cat "$ctl/runs" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$ctl/runs"
for a in "$@"; do printf '%s\n' "$a"; done >"$ctl/argv.$n"
echo $$ >"$ctl/pid.$n"
has() { [ -e "$ctl/$1.$n" ] || [ -e "$ctl/$1" ]; }
val() { if [ -e "$ctl/$1.$n" ]; then cat "$ctl/$1.$n"; elif [ -e "$ctl/$1" ]; then cat "$ctl/$1"; fi; }
hang() { sleep 300 & echo $! >"$ctl/child.$n"; echo $$ >"$ctl/hanging.$n"; wait; }
if [ "$1" = "-J" ]; then
  has hang && hang
  val info
  val stderr >&2
  code=$(val exit); exit "${code:-0}"
fi
out=; prev=
for a in "$@"; do [ "$prev" = "-o" ] && out=$a; prev=$a; done
out=$(printf '%s' "$out" | sed 's/%%/%/g')
work=$(dirname "$out")
printf '%s\n' "$out" >"$ctl/out.$n"
stat -c %a "$work" >"$ctl/mode.$n"
ls -A "$work" >"$ctl/seen.$n"
if has partial; then
  : >"$out.part"
  : >"$work/$(basename "$out" | sed 's/\.[^.]*$//').f137.mp4.part"
fi
val stdout
if has steal; then printf 'taken\n' >"$(dirname "$work")/$(basename "$out")"; fi
has hang && hang
has write && printf 'clip %s\n' "$n" >"$out"
val stderr >&2
code=$(val exit); exit "${code:-0}"
)SH";

// Acts as the script's interpreter: -c probes are logged and fail, except the curl_cffi import
// when the control file allows it; anything else is handed to sh.
const char kFakePython[] = R"SH(#!/bin/sh
if [ "$1" = "-c" ]; then
  echo "$2" >>'@CTL@/py-probes'
  [ "$2" = "import curl_cffi" ] && [ -e '@CTL@/curl_cffi' ] && exit 0
  exit 1
fi
exec /bin/sh "$@"
)SH";

QByteArray withControl(const char *text, const QString &control)
{
    return QByteArray(text).replace("@CTL@", QFile::encodeName(control));
}

} // namespace

bool writeScript(const QString &path, const QByteArray &body)
{
    if (!testutil::writeFile(path, body))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup);
}

bool processGone(qint64 pid)
{
    // An id that could not be read arrives as 0 and must not pass for an ended process.
    if (pid <= 0)
        return false;
    bool ok = false;
    const QByteArray stat = testutil::readFile(QStringLiteral("/proc/%1/stat").arg(pid), &ok);
    if (!ok)
        return true;
    // The name in parentheses may itself contain one, so the last is taken. In "123 (sh) Z" it is
    // at 7 and the state at 9; a zombie counts as gone.
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.mid(close + 2, 1) == "Z";
}

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

FakeYtDlp::FakeYtDlp(const QString &scriptPath, const QString &controlDir, Shebang shebang, const QString &envBinDir)
    : m_path(scriptPath)
    , m_control(controlDir)
{
    QDir().mkpath(controlDir);
    QByteArray first = "#!/bin/sh";
    const QByteArray fakePython = withControl(kFakePython, controlDir);
    if (shebang == Shebang::FakePython) {
        writeScript(controlDir + QStringLiteral("/fakepy"), fakePython);
        first = "#!" + QFile::encodeName(controlDir) + "/fakepy";
    } else if (shebang == Shebang::EnvFakePython) {
        writeScript(envBinDir + QStringLiteral("/tovaro-fakepy"), fakePython);
        // env searches PATH, so envBinDir has to be on it when the script runs.
        first = "#!/usr/bin/env tovaro-fakepy";
    }
    writeScript(scriptPath, first + withControl(kScript, controlDir));
}

void FakeYtDlp::set(const QString &name, const QByteArray &value) const
{
    testutil::writeFile(m_control + QLatin1Char('/') + name, value);
}

QByteArray FakeYtDlp::control(const QString &name) const
{
    return testutil::readFile(m_control + QLatin1Char('/') + name);
}

bool FakeYtDlp::has(const QString &name) const
{
    return QFileInfo::exists(m_control + QLatin1Char('/') + name);
}

int FakeYtDlp::runs() const
{
    return control(QStringLiteral("runs")).trimmed().toInt();
}

QStringList FakeYtDlp::argv(int run) const
{
    QString text = QString::fromUtf8(control(QStringLiteral("argv.%1").arg(run)));
    // Only one line break is cut, so an empty last argument survives.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

qint64 FakeYtDlp::pid(int run) const
{
    return control(QStringLiteral("pid.%1").arg(run)).trimmed().toLongLong();
}

qint64 FakeYtDlp::childPid(int run) const
{
    return control(QStringLiteral("child.%1").arg(run)).trimmed().toLongLong();
}

int FakeYtDlp::helpRuns() const
{
    return int(control(QStringLiteral("help-runs")).count('\n'));
}

int FakeYtDlp::curlCffiProbes() const
{
    return int(control(QStringLiteral("py-probes")).count("import curl_cffi"));
}

ClipSandbox::ClipSandbox()
    : m_savedPath(qgetenv("PATH"))
{
    for (const QString &folder : {app(), data(), out(), bin(), control()})
        QDir().mkpath(folder);
    qputenv("PATH", QFile::encodeName(bin()));
}

ClipSandbox::~ClipSandbox()
{
    qputenv("PATH", m_savedPath);
}

void ClipSandbox::attach(ClipController &controller) const
{
    controller.setExecutableFolder(app());
    controller.setDataFolder(data());
}
