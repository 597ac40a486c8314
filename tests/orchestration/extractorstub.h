#pragma once
// A stand-in for the media extractor: a shell script that answers by the "v=" value of the
// link it is given (or, for "--update", by the environment variable STUB_UPDATE_MODE):
//   canned      a successful reply with "url", "title" and two formats
//   nourl       success without "url";  emptyurl: success with "url" ""
//   fail        "success": false with an "error" text;  error5: the same with "error": 5
//   nosuccess   an object without "success"
//   garbage     text that is not JSON;  array: a JSON array
//   fileonly    the reply only in $EXTRACTOR_OUTPUT_FILE (or, without that variable, in
//               "extractor_output.json" of the data folder); white space on standard output
//   crash       kills itself;  hang: sleeps for ten minutes (its process id in "hang.pid")
//   echo        a reply describing its arguments, folder and environment
//   pairA/pairB each waits until the other has started, then answers with its own name
//               through $EXTRACTOR_OUTPUT_FILE only
//   replyNAME   the content of "replyNAME.json" in $EXTRACTOR_DATA_DIR
//   subs        ("--subs") "files": [OUT_BASE + ".en.vtt", 5]
// Update modes: ok (with "message"), nomessage, fail, garbage, crash, echo.
// Every run appends its arguments as one line to "calls.log" in $EXTRACTOR_DATA_DIR.

#include <QString>

namespace extractorstub {

// Writes the stub to `path` (folders created) with execute permission.
bool install(const QString &path);

} // namespace extractorstub
