#!/bin/sh
# Stand-in for the extractor program in the extraction-service tests. The page URL's path
# chooses what it does; it records every run in the data folder.
#   ok/ID       prints a successful reply naming the URL and the cookies it was given
#   fail/ID     prints a failure
#   text/ID     prints something that is not JSON
#   hang/ID     never answers
#   wait/ID     answers once the file release-ID exists in the data folder
#   file/ID     answers through its output file, once both file-1 and file-2 have written
url="$1"
dir="$EXTRACTOR_DATA_DIR"
path="${url#*://*/}"
kind="${path%%/*}"
id="${path#*/}"
echo "$kind/$id $$" >> "$dir/runs.log"
echo "$$" > "$dir/pid-$id"
echo "$EXTRACTOR_OUTPUT_FILE" > "$dir/outfile-$id"
case "$kind" in
ok)
    printf '{"success":true,"url":"%s","cookies":"%s"}\n' "$url" "$EXTRACTOR_COOKIES" ;;
fail)
    printf '{"success":false,"error":"no video here"}\n' ;;
text)
    printf 'Traceback: something went wrong\n' ;;
hang)
    exec sleep 1000 ;;
wait)
    while [ ! -e "$dir/release-$id" ]; do sleep 0.02; done
    printf '{"success":true,"id":"%s"}\n' "$id" ;;
file)
    printf '{"success":true,"via":"file","id":"%s"}' "$id" > "$EXTRACTOR_OUTPUT_FILE"
    touch "$dir/written-$id"
    while [ ! -e "$dir/written-1" ] || [ ! -e "$dir/written-2" ]; do sleep 0.02; done ;;
esac
