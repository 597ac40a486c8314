/*
 * Writes a shell script that plays the extractor and gives it execute permission. At run time the
 * script logs its arguments, cuts a mode word out of them and lets one case arm answer. The mode
 * is the text after the last "v=" up to the next "&", so "watch?v=echo&list=x" gives "echo"; a
 * link without "v=" falls to the unknown-mode reply. For --subs the link is the second argument,
 * and for --update "ok" becomes "update-ok".
 */
#include "extractorstub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace extractorstub {

namespace {

// The raw string passes backslashes and quotes to the shell unchanged, and it needs the STUB
// delimiter because the script itself contains a parenthesis followed by a quote. "#!" must
// directly follow the opening parenthesis: the kernel looks for it in the first two bytes.
const char kScript[] = R"STUB(#!/bin/sh
data="${EXTRACTOR_DATA_DIR:-.}"
echo "$*" >> "$data/calls.log"
case "$1" in
  --update) mode="${STUB_UPDATE_MODE:-ok}"; [ "$mode" = ok ] && mode=update-ok ;;
  --subs) mode="${2##*v=}"; mode="${mode%%&*}" ;;
  *) mode="${1##*v=}"; mode="${mode%%&*}" ;;
esac
case "$mode" in
  canned)
    printf '%s\n' '{"success":true,"url":"https://www.youtube.com/watch?v=canned","title":"Canned","is_playlist":false,"formats":[{"quality":"720p","video_url":"https://v.example/720","audio_url":"","ext":"mp4"},{"quality":"MP3","video_url":"https://v.example/a","audio_url":"","ext":"mp3"}],"duration":12.5}' ;;
  nourl) printf '%s\n' '{"success":true,"title":"No link"}' ;;
  emptyurl) printf '%s\n' '{"success":true,"url":"","title":"Empty link"}' ;;
  fail) printf '%s\n' '{"success":false,"error":"Video unavailable"}' ;;
  error5) printf '%s\n' '{"success":false,"error":5}' ;;
  nosuccess) printf '%s\n' '{"title":"x"}' ;;
  garbage) printf '%s\n' 'Traceback (most recent call last):' ;;
  array) printf '%s\n' '[1,2]' ;;
  fileonly)
    out="${EXTRACTOR_OUTPUT_FILE:-$data/extractor_output.json}"
    printf '%s' '{"success":true,"title":"From the file","files":["f"]}' > "$out"
    printf '  \n' ;;
  crash) kill -9 $$ ;;
  hang) echo $$ > "$data/hang.pid"; exec sleep 600 ;;
  echo)
    printf '{"success":true,"argc":%d,"args":"%s","cwd":"%s","data":"%s","path":"%s","output":"%s","cookies":"%s","cookies_set":%s,"message":"echo"}\n' \
      "$#" "$*" "$(pwd)" "${EXTRACTOR_DATA_DIR-}" "${PATH-}" "${EXTRACTOR_OUTPUT_FILE-}" "${EXTRACTOR_COOKIES-}" \
      "$( [ -n "${EXTRACTOR_COOKIES+set}" ] && echo true || echo false )" ;;
  pairA|pairB)
    touch "$data/started-$mode"
    i=0
    while [ ! -e "$data/started-pairA" ] || [ ! -e "$data/started-pairB" ]; do
      i=$((i + 1)); [ $i -gt 1200 ] && break
      sleep 0.05
    done
    printf '{"success":true,"mode":"%s"}' "$mode" > "$EXTRACTOR_OUTPUT_FILE" ;;
  reply*) cat "$data/$mode.json" ;;
  subs) printf '{"success":true,"files":["%s.en.vtt",5]}\n' "$4" ;;
  update-ok) printf '%s\n' '{"success":true,"message":"yt-dlp 2023.03.04 is installed"}' ;;
  nomessage) printf '%s\n' '{"success":true}' ;;
  *) printf '{"success":false,"error":"unknown stub mode %s"}\n' "$mode" ;;
esac
)STUB";

} // namespace

bool install(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // sizeof counts the terminating zero, which write leaves out, hence the minus one. A short
    // write fails the install.
    if (file.write(kScript) != qint64(sizeof(kScript) - 1))
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace extractorstub
