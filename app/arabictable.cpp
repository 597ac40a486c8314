/*
 * Fills one hash from English interface text to Arabic and hands out a const reference to it. The
 * first call to arabicTranslationTable() runs a lambda that inserts the pairs into a local hash
 * and returns it into a static; later calls skip that work and get the same object. Nearly every
 * pair is written out as literals, but the last one cuts its key and part of its value from
 * kMultiLinkHint and so follows that constant. Texts with placeholders, and fragments with spaces
 * at their ends, become whole sentences only in the code that asks for them.
 */
#include "arabictable.h"

#include <QStringView>

// The built-in Arabic texts of the interface, keyed by the exact English source text (case,
// spaces, punctuation, emoji and placeholders all count). Each value keeps every %1..%4 of its
// key; callers fill them in after translation. The product name stays "Tovaro" in Latin
// letters or becomes "مدير التحميل توفارو". A few keys translate to themselves (file names,
// times, the address placeholder, "MP3", "Safari"); the translator treats those as "no
// translation" and Qt keeps the source text.
//
// Arabic texts read right to left, so a Latin file extension inside one (".torrent", ".srt")
// is preceded by a left-to-right mark to keep its dot on the correct side.

const QHash<QString, QString> &arabicTranslationTable()
{
    // Built once by the thread-safe initialisation of a function-local static and only read
    // afterwards: Qt's own texts can reach the translator from worker threads.
    static const QHash<QString, QString> table = [] {
        // insert() replaces the value of a key that is already present and gives no warning.
        // Search for a key before adding it: a second entry further down wins over the first, and
        // later edits to the earlier line then have no effect. Apart from that, the order of the
        // entries doesn't matter to a lookup, so they can be grouped by where the texts appear.
        QHash<QString, QString> t;
        // A size hint, not a limit. Room is made once, so the hash doesn't have to grow and rehash
        // repeatedly while it is being filled. With more entries than this it simply grows by
        // itself, and with fewer it holds some unused room, so an outdated figure costs a little
        // time or memory but changes no lookup.
        t.reserve(695);

        // QStringLiteral lays out the UTF-16 text at compile time, so filling the table copies no
        // characters. It accepts literals only, which is why the computed entry at the end passes
        // ordinary QStrings. The compiler has to read this source as UTF-8; otherwise the Arabic,
        // and keys holding an emoji, a long dash or a one-character ellipsis, turn into different
        // characters and no longer match.
        t.insert(QStringLiteral("Settings"), QStringLiteral("الإعدادات"));
        t.insert(QStringLiteral("Default Download Folder"), QStringLiteral("مجلد التحميل الافتراضي"));
        // The closing full stop belongs to the key. If the sentence in the interface gains or
        // loses it, the lookup fails and the user sees English. Reword the source text and its key
        // together.
        t.insert(QStringLiteral("All downloads will be saved here unless configured otherwise."),
                 QStringLiteral("ستُحفظ جميع التحميلات هنا ما لم تُحدد إعدادات أخرى."));
        t.insert(QStringLiteral("Change"), QStringLiteral("تغيير"));
        t.insert(QStringLiteral("Connections per Download"), QStringLiteral("عدد الاتصالات لكل تحميل"));
        // The compiler joins neighbouring literals into one string before the key is formed, so
        // line breaks between the pieces mean nothing but the space at the end of a piece does.
        // Dropping the one after "can" would give "cansignificantly" and the entry would stop
        // matching. The value may be split at other places, because its pieces needn't line up
        // with those of the key.
        t.insert(QStringLiteral("Splitting a download into multiple simultaneous connections can "
                                "significantly speed up the download process, but may stress your network "
                                "connection. 8 is the recommended default."),
                 QStringLiteral("تقسيم التحميل إلى عدة اتصالات متزامنة قد يسرّع عملية التحميل كثيراً، لكنه "
                                "قد يُثقل اتصالك بالشبكة. القيمة الافتراضية الموصى بها هي ٨."));
        t.insert(QStringLiteral("Speed Limit"), QStringLiteral("حد السرعة"));
        t.insert(QStringLiteral("Cap the total download speed across all connections. Toggling this "
                                "applies instantly, even to downloads already running."),
                 QStringLiteral("تحديد سقف لسرعة التحميل الإجمالية عبر جميع الاتصالات. يُطبَّق التبديل "
                                "فوراً، حتى على التحميلات الجارية."));
        t.insert(QStringLiteral("Limit download speed"), QStringLiteral("تحديد سرعة التحميل"));
        // The unit is a text of its own, apart from the complete preset labels such as "512 KB/s"
        // below. Translating the unit therefore does nothing for those labels; they need their own
        // entries, and the unit should be written the same way in both.
        t.insert(QStringLiteral("KB/s"), QStringLiteral("كيلوبايت/ث"));
        t.insert(QStringLiteral("Quick Presets:"), QStringLiteral("اختيارات سريعة:"));
        // This pair differs by more than the dots: "Search download items by name..." and "Search
        // downloads by name" are two texts with an entry each. A change to one wording leaves the
        // other as it is.
        t.insert(QStringLiteral("Search download items by name..."),
                 QStringLiteral("ابحث في عناصر التحميل بالاسم..."));
        t.insert(QStringLiteral("Search downloads by name"), QStringLiteral("البحث في التحميلات بالاسم"));
        t.insert(QStringLiteral("Search videos in playlist..."),
                 QStringLiteral("ابحث عن الفيديوهات في قائمة التشغيل..."));
        t.insert(QStringLiteral("Large Playlist Detected"), QStringLiteral("تم اكتشاف قائمة تشغيل كبيرة"));
        // QString::arg puts the number in after translation, so with 120 the Arabic reads "... على
        // 120 فيديو". Looking up a text that already contains 120 would find nothing. The value
        // may place %1 anywhere in the sentence, since placeholders are matched by number and not
        // by position.
        t.insert(QStringLiteral("This playlist contains %1 videos. Select how many you want to load:"),
                 QStringLiteral("تحتوي قائمة التشغيل هذه على %1 فيديو. اختر عدد الفيديوهات التي تريد تحميلها:"));
        // Here the 20 is fixed text, unlike the %1 in the message before it. Offering a different
        // number of videos means a new key and a new value, and the value's digits are written by
        // hand in Arabic-Indic form.
        t.insert(QStringLiteral("Load first 20 videos (Fastest)"),
                 QStringLiteral("تحميل أول ٢٠ فيديو (الأسرع)"));
        t.insert(QStringLiteral("Load first 50 videos (Fast)"), QStringLiteral("تحميل أول ٥٠ فيديو (سريع)"));
        t.insert(QStringLiteral("Load All Videos"), QStringLiteral("تحميل جميع الفيديوهات"));
        // The warning sign is two code points, the symbol and an invisible variation selector that
        // asks for the coloured form. A key retyped without the selector can look identical on
        // screen and still not match, so copy such texts from the interface source instead of
        // typing them.
        t.insert(QStringLiteral("⚠️ Loading all videos may take a little time"),
                 QStringLiteral("⚠️ قد يستغرق تحميل جميع الفيديوهات بعض الوقت"));
        t.insert(QStringLiteral("General"), QStringLiteral("عام"));
        // The startup option has several wordings: a "Launch on" text, three "Start with" texts
        // for Windows, Mac and other systems, and a shorter "Run at startup" near the end of the
        // table. They are separate keys, so a change of term has to be made in each of them for
        // the wording to agree across platforms.
        t.insert(QStringLiteral("Launch on Windows startup"), QStringLiteral("التشغيل عند بدء تشغيل ويندوز"));
        t.insert(QStringLiteral("Start with Windows startup"), QStringLiteral("البدء مع تشغيل ويندوز"));
        t.insert(QStringLiteral("Start with Mac startup"), QStringLiteral("البدء مع تشغيل ماك"));
        t.insert(QStringLiteral("Start with system startup"), QStringLiteral("البدء مع تشغيل النظام"));
        // The three descriptions differ in what they promise. The Windows text and the one that
        // names no system say the program starts minimized to the tray, while the macOS text
        // leaves that out. Keep the values apart for the same reason: copying one over another
        // would tell the user something different from the English.
        t.insert(QStringLiteral("Start automatically (minimized to the tray) when you sign in to Windows."),
                 QStringLiteral("البدء تلقائياً (مصغّراً إلى علبة النظام) عند تسجيل الدخول إلى ويندوز."));
        t.insert(QStringLiteral("Start automatically when you sign in to macOS."),
                 QStringLiteral("البدء تلقائياً عند تسجيل الدخول إلى macOS."));
        t.insert(QStringLiteral("Start automatically (minimized to the tray) when you sign in."),
                 QStringLiteral("البدء تلقائياً (مصغّراً إلى علبة النظام) عند تسجيل الدخول."));
        t.insert(QStringLiteral("Close to system tray"), QStringLiteral("الإغلاق إلى علبة النظام"));
        t.insert(QStringLiteral("Closing the window keeps the app running in the background instead of quitting."),
                 QStringLiteral("إغلاق النافذة يُبقي التطبيق يعمل في الخلفية بدلاً من إنهائه."));
        // The key has a single ampersand. Qt reads an ampersand in button and menu labels as the
        // mark of a shortcut letter, so a caller that doubles it must do so after translation; a
        // text that reaches the lookup with "&&" finds nothing here. The same holds for "Apply &
        // Restart" and "Clip & download".
        t.insert(QStringLiteral("Queue & After Downloads"), QStringLiteral("قائمة الانتظار وما بعد التحميل"));
        t.insert(QStringLiteral("Show completion dialog"), QStringLiteral("إظهار نافذة الاكتمال"));
        t.insert(QStringLiteral("Pop up Open Folder / Open File / Close when a download finishes."),
                 QStringLiteral("إظهار نافذة بخيارات فتح المجلد / فتح الملف / إغلاق عند انتهاء التحميل."));
        t.insert(QStringLiteral("When all downloads finish"), QStringLiteral("عند انتهاء جميع التحميلات"));
        t.insert(QStringLiteral("Do Nothing"), QStringLiteral("لا تفعل شيئاً"));
        // "Shutdown System" and "Sleep Mode" stand beside "Shutdown PC" and "Sleep PC" further
        // down. Both sets name the same kind of action in different words, so check both when a
        // term for shutting down or sleeping is changed.
        t.insert(QStringLiteral("Shutdown System"), QStringLiteral("إيقاف تشغيل النظام"));
        t.insert(QStringLiteral("Sleep Mode"), QStringLiteral("وضع السكون"));
        t.insert(QStringLiteral("Browser Integration"), QStringLiteral("التكامل مع المتصفح"));
        // The value says "سجل النظام", the system's registry, in full. The bare word "السجل" also
        // stands for the download history in other entries, so shortening it in this sentence
        // would leave the reader unsure which of the two is meant.
        t.insert(QStringLiteral("Register this app in your system Registry so the Chrome or Edge "
                                "extensions can automatically intercept downloads and pass them along."),
                 QStringLiteral("سجّل هذا التطبيق في سجل النظام لتتمكن إضافات كروم أو إيدج من التقاط "
                                "التحميلات تلقائياً وتمريرها إليه."));
        t.insert(QStringLiteral("Extension Install Guide (Visual)"),
                 QStringLiteral("دليل تثبيت الإضافة (مصوّر)"));
        t.insert(QStringLiteral("Registry Repair Fix"), QStringLiteral("إصلاح السجل"));
        t.insert(QStringLiteral("Open Extension Folder"), QStringLiteral("فتح مجلد الإضافة"));
        t.insert(QStringLiteral("To improve video downloads and link interception, install the browser extension"),
                 QStringLiteral("لتحسين تحميل الفيديوهات والتقاط الروابط، ثبّت إضافة المتصفح"));
        t.insert(QStringLiteral("Install Extension"), QStringLiteral("تثبيت الإضافة"));
        t.insert(QStringLiteral("Not Now"), QStringLiteral("ليس الآن"));
        t.insert(QStringLiteral("Browser Extension Required"), QStringLiteral("إضافة المتصفح مطلوبة"));
        // The value quotes the button by its Arabic name, «إصلاح السجل», which is exactly the
        // value of "Registry Repair Fix" above. Nothing ties the two strings together, so renaming
        // the button in one entry needs the same edit here, or the note points to a button that
        // the user can't find.
        t.insert(QStringLiteral("💡 Important Note: 'Registry Repair Fix' is a fallback option used only if "
                                "the extension does not automatically detect the application."),
                 QStringLiteral("💡 ملاحظة مهمة: «إصلاح السجل» خيار احتياطي لا يُستخدم إلا إذا لم تكتشف "
                                "الإضافة التطبيق تلقائياً."));
        // The value carries the English word beside the Arabic one. Someone who switched to Arabic
        // by mistake can still recognise the label and find the way back, which a purely Arabic
        // value wouldn't allow.
        t.insert(QStringLiteral("Language"), QStringLiteral("اللغة / Language"));
        t.insert(QStringLiteral("Min Duration (min)"), QStringLiteral("أقل مدة (دقيقة)"));
        t.insert(QStringLiteral("Max Duration (min)"), QStringLiteral("أقصى مدة (دقيقة)"));
        t.insert(QStringLiteral("Title Must Contain"), QStringLiteral("يجب أن يحتوي العنوان على"));
        t.insert(QStringLiteral("Watch"), QStringLiteral("مشاهدة"));
        t.insert(QStringLiteral("Download"), QStringLiteral("تحميل"));
        // Three counts are told apart by number alone. With 50, 12 and 38 the English reads
        // "Fetched: 50 videos | Matches: 12 | Skipped: 38", and the Arabic must give %2 to the
        // matches and %3 to the skipped ones. Swapping them would still look plausible on screen
        // and report wrong figures.
        t.insert(QStringLiteral("Fetched: %1 videos | Matches: %2 | Skipped: %3"),
                 QStringLiteral("تم جلب: %1 فيديو | المطابقة: %2 | المستبعدة: %3"));
        t.insert(QStringLiteral("Title does not contain: %1"), QStringLiteral("العنوان لا يحتوي على: %1"));
        // The "s" right after a placeholder is the English abbreviation for seconds, not part of
        // the marker, as QString::arg reads digits only. The Arabic replaces it with a full word
        // after a space. With 45 and 60 the key gives "(45s < 60s)", and the value keeps the
        // measured duration first and the limit second.
        t.insert(QStringLiteral("Duration too short (%1s < %2s)"),
                 QStringLiteral("المدة قصيرة جداً (%1 ثانية < %2 ثانية)"));
        // The comparison sign is stored as in English although the text runs the other way.
        // Unicode mirrors "<" and ">" in right-to-left text, so a reader going from right to left
        // still meets the larger value at the open side. Reversing the character by hand would
        // turn the meaning around.
        t.insert(QStringLiteral("Duration too long (%1s > %2s)"),
                 QStringLiteral("المدة طويلة جداً (%1 ثانية > %2 ثانية)"));
        // The exclude and include messages differ in one word on each side, «مستبعدة» for excluded
        // and «مطلوبة» for wanted. They explain opposite outcomes for a video, so a copied value
        // left unchanged here would state the reverse of what happened.
        t.insert(QStringLiteral("Matches excluded keyword: %1"), QStringLiteral("يطابق كلمة مستبعدة: %1"));
        t.insert(QStringLiteral("Does not match any include keywords."),
                 QStringLiteral("لا يطابق أياً من الكلمات المطلوبة."));
        t.insert(QStringLiteral("Matches include keyword: %1"), QStringLiteral("يطابق كلمة مطلوبة: %1"));
        t.insert(QStringLiteral("Matched"), QStringLiteral("مطابق"));
        t.insert(QStringLiteral("Select Application Language"), QStringLiteral("اختر لغة التطبيق"));
        t.insert(QStringLiteral("Apply & Restart"), QStringLiteral("تطبيق وإعادة التشغيل"));
        t.insert(QStringLiteral("Apply"), QStringLiteral("تطبيق"));
        t.insert(QStringLiteral("Downloads"), QStringLiteral("التحميلات"));
        t.insert(QStringLiteral("Downloading"), QStringLiteral("جاري التحميل"));
        // Mixed-case and capital forms are separate keys: "Paused" here and "PAUSED" further down
        // both give the same Arabic, which has no capital letters. Both entries are needed,
        // because the lookup doesn't fold case and removing either leaves that one label in
        // English.
        t.insert(QStringLiteral("Paused"), QStringLiteral("مؤقت"));
        t.insert(QStringLiteral("Scheduler"), QStringLiteral("الجدولة"));
        t.insert(QStringLiteral("Add URL"), QStringLiteral("إضافة رابط"));
        t.insert(QStringLiteral("Start All"), QStringLiteral("بدء الكل"));
        // Arabic uses the same word, "إيقاف", for stopping and for pausing. The added "مؤقتاً",
        // meaning temporarily, is what separates "Pause All" from "Stop All", and "Pause Queue"
        // from "Stop Queue". Shortening a pause text by dropping it turns the label into the one
        // for stopping.
        t.insert(QStringLiteral("Pause All"), QStringLiteral("إيقاف الكل مؤقتاً"));
        t.insert(QStringLiteral("Clear Completed"), QStringLiteral("مسح المكتملة"));
        t.insert(QStringLiteral("Chrome / Edge Extension Guide"), QStringLiteral("دليل إضافة كروم / إيدج"));
        t.insert(QStringLiteral("Follow these simple steps to load the extension:"),
                 QStringLiteral("اتبع هذه الخطوات البسيطة لتثبيت الإضافة:"));
        // The keycap number is a sequence of three code points: the digit, a variation selector
        // and the enclosing key. The address stays in Latin letters because the user has to enter
        // it in the browser exactly as shown.
        t.insert(QStringLiteral("1️⃣ Open browser extensions page: chrome://extensions"),
                 QStringLiteral("1️⃣ افتح صفحة إضافات المتصفح: chrome://extensions"));
        // The value gives the Arabic name of the switch and then the English one in brackets, so
        // the user can find it whichever language the browser shows. Left and right aren't swapped
        // for Arabic here: the sentence describes the browser's page, not this program's window.
        t.insert(QStringLiteral("2️⃣ Turn ON the 'Developer Mode' toggle switch in the top-right corner."),
                 QStringLiteral("2️⃣ فعّل مفتاح «وضع المطوّر» (Developer Mode) في الزاوية العلوية اليمنى."));
        t.insert(QStringLiteral("3️⃣ Click the 'Load unpacked' button in the top-left corner."),
                 QStringLiteral("3️⃣ انقر زر «تحميل الإضافة غير المضغوطة» (Load unpacked) في الزاوية العلوية اليسرى."));
        t.insert(QStringLiteral("Got it, Thanks!"), QStringLiteral("فهمت، شكراً!"));
        t.insert(QStringLiteral("NAVIGATION"), QStringLiteral("التنقل"));
        t.insert(QStringLiteral("Queues"), QStringLiteral("قوائم الانتظار"));
        t.insert(QStringLiteral("Fix Integration"), QStringLiteral("إصلاح التكامل"));
        t.insert(QStringLiteral("Engine ready"), QStringLiteral("المحرك جاهز"));
        t.insert(QStringLiteral("Name"), QStringLiteral("الاسم"));
        t.insert(QStringLiteral("Size"), QStringLiteral("الحجم"));
        t.insert(QStringLiteral("Progress"), QStringLiteral("التقدم"));
        t.insert(QStringLiteral("Speed"), QStringLiteral("السرعة"));
        t.insert(QStringLiteral("Time Left"), QStringLiteral("الوقت المتبقي"));
        t.insert(QStringLiteral("Status"), QStringLiteral("الحالة"));
        t.insert(QStringLiteral("Actions"), QStringLiteral("الإجراءات"));
        t.insert(QStringLiteral("All"), QStringLiteral("الكل"));
        // "Active" becomes a feminine form that agrees with the plural "downloads", while "ACTIVE"
        // further down becomes the masculine singular for one item's state. The same split exists
        // between "Completed" and "COMPLETED". Merging such pairs because the English matches
        // would give the wrong grammar in one of the two places.
        t.insert(QStringLiteral("Active"), QStringLiteral("النشطة"));
        t.insert(QStringLiteral("Completed"), QStringLiteral("المكتملة"));
        t.insert(QStringLiteral("Re-download"), QStringLiteral("إعادة التحميل"));
        // An icon and two spaces in front make this a different key from the plain "Re-download"
        // before it. The value repeats the icon and both spaces, so the label keeps its alignment
        // with its neighbours. A third spelling, "Redownload" without the hyphen, has its own
        // entries too.
        t.insert(QStringLiteral("🔄  Re-download"), QStringLiteral("🔄  إعادة التحميل"));
        // The leading space is part of both strings. It keeps the sentence apart from whatever
        // text is put directly in front of it, so trimming either side would break the lookup or
        // glue the words together. The shorter " has been removed." isn't covered by this entry,
        // because a key has to match as a whole.
        t.insert(QStringLiteral(" has been removed from the Queue Manager."),
                 QStringLiteral(" تمت إزالته من مدير قائمة الانتظار."));
        t.insert(QStringLiteral(" has been removed."), QStringLiteral(" تمت إزالته."));
        // Both spaces must survive on both sides, since this word sits between two values, as in
        // "3 MB of 10 MB". Editors that strip spaces inside strings would damage it without any
        // sign in the build.
        t.insert(QStringLiteral(" of "), QStringLiteral(" من "));
        // The Arabic says "%1 of the subtitle files". That form reads correctly for any number,
        // whereas Arabic nouns otherwise change with the count and the table has just one value
        // for a key. The messages about completed downloads and added links use the same
        // construction; keep it when rewording them.
        t.insert(QStringLiteral("%1 subtitle file(s) saved next to the video."),
                 QStringLiteral("تم حفظ %1 من ملفات الترجمة بجانب الفيديو."));
        // These labels are looked up whole and aren't assembled from a number and a unit. A new
        // preset, say 10 MB/s, therefore needs its own line; without it that label alone would
        // appear in English among Arabic ones.
        t.insert(QStringLiteral("1 MB/s"), QStringLiteral("١ ميغابايت/ث"));
        t.insert(QStringLiteral("2 MB/s"), QStringLiteral("٢ ميغابايت/ث"));
        t.insert(QStringLiteral("5 MB/s"), QStringLiteral("٥ ميغابايت/ث"));
        t.insert(QStringLiteral("512 KB/s"), QStringLiteral("٥١٢ كيلوبايت/ث"));
        t.insert(QStringLiteral("A YouTube playlist link was copied."),
                 QStringLiteral("تم نسخ رابط قائمة تشغيل يوتيوب."));
        t.insert(QStringLiteral("ACTIVE"), QStringLiteral("نشط"));
        // The value names four buttons in guillemets, using the Arabic that "Clear All", "Stop
        // All", "Clear Error" and "Clear Completed" have in their own entries. Renaming any of
        // those buttons means editing this sentence as well, because the text is plain and isn't
        // built from those entries.
        t.insert(QStringLiteral("Accent color used across the whole app — buttons, highlights, queue, "
                                "torrents, dialogs and item outlines. (Clear All / Stop All / Clear Error "
                                "stay red; Clear Completed stays green.)"),
                 QStringLiteral("لون التمييز المستخدم في التطبيق كله — الأزرار والتحديدات وقائمة الانتظار "
                                "والتورنت والنوافذ الحوارية وحدود العناصر. (تبقى أزرار «مسح الكل» و«إيقاف "
                                "الكل» و«مسح الأخطاء» حمراء، ويبقى زر «مسح المكتملة» أخضر.)"));
        t.insert(QStringLiteral("Add File"), QStringLiteral("إضافة ملف"));
        t.insert(QStringLiteral("Add Magnet or Torrent Link"),
                 QStringLiteral("إضافة رابط مغناطيسي أو رابط تورنت"));
        t.insert(QStringLiteral("Add Torrent"), QStringLiteral("إضافة تورنت"));
        // The quoted «التحميل لاحقاً» is the value of "Download Later" further down. The two must
        // stay equal so that the hint leads to a button which really carries that name.
        t.insert(QStringLiteral("Add tasks using 'Download Later' or manually queue paused downloads."),
                 QStringLiteral("أضف مهام باستخدام «التحميل لاحقاً» أو ضع التحميلات المتوقفة مؤقتاً في "
                                "قائمة الانتظار يدوياً."));
        t.insert(QStringLiteral("Also delete downloaded files from disk"),
                 QStringLiteral("حذف الملفات المحمّلة من القرص أيضاً"));
        t.insert(QStringLiteral("Appearance"), QStringLiteral("المظهر"));
        // The second sentence limits what is lost: clearing removes the queue state but leaves
        // records and history. The Arabic has to keep that limit, since the user decides from this
        // text alone whether to go on.
        t.insert(QStringLiteral("Are you sure you want to clear the download queue? This will remove the "
                                "queue state from all items, leaving download records and history intact."),
                 QStringLiteral("هل أنت متأكد من أنك تريد مسح قائمة انتظار التحميل؟ سيؤدي ذلك إلى إزالة "
                                "حالة الانتظار من جميع العناصر، مع الإبقاء على بيانات التحميل والسجل كما هي."));
        // The list of what is deleted, and the restart that follows, are both part of the question
        // being confirmed. If the source sentence comes to name more or fewer things, this value
        // has to follow it; a longer description of the same reset has an entry of its own further
        // down.
        t.insert(QStringLiteral("Are you sure you want to permanently reset the application? All settings, "
                                "history, and databases will be deleted, and the app will restart."),
                 QStringLiteral("هل أنت متأكد من أنك تريد إعادة تعيين التطبيق نهائياً؟ ستُحذف جميع "
                                "الإعدادات والسجل وقواعد البيانات، وسيُعاد تشغيل التطبيق."));
        // Two questions differ in their scope. This one removes the items from the history and
        // says that files on disk stay, while the next one speaks of the queue and says nothing
        // about files. Don't carry the promise about files over from one to the other.
        t.insert(QStringLiteral("Are you sure you want to remove all items in this folder from history? "
                                "Files on disk will not be deleted."),
                 QStringLiteral("هل أنت متأكد من أنك تريد إزالة جميع عناصر هذا المجلد من السجل؟ لن تُحذف "
                                "الملفات من القرص."));
        t.insert(QStringLiteral("Are you sure you want to remove all items in this folder from the queue?"),
                 QStringLiteral("هل أنت متأكد من أنك تريد إزالة جميع عناصر هذا المجلد من قائمة الانتظار؟"));
        t.insert(QStringLiteral("Are you sure you want to remove this item from history? The file on disk "
                                "will not be deleted."),
                 QStringLiteral("هل أنت متأكد من أنك تريد إزالة هذا العنصر من السجل؟ لن يُحذف الملف من القرص."));
        t.insert(QStringLiteral("Are you sure you want to remove this torrent from Tovaro?"),
                 QStringLiteral("هل أنت متأكد من أنك تريد إزالة هذا التورنت من Tovaro؟"));
        t.insert(QStringLiteral("Are you sure?"), QStringLiteral("هل أنت متأكد؟"));
        t.insert(QStringLiteral("Auto-Start Schedule"), QStringLiteral("جدول البدء التلقائي"));
        t.insert(QStringLiteral("Auto-Stop Schedule"), QStringLiteral("جدول الإيقاف التلقائي"));
        // "Auto-start disabled." has no space at its end, unlike "Auto-start off. " two entries
        // below. They are different texts for different spots, so neither can replace the other
        // even though they mean nearly the same.
        t.insert(QStringLiteral("Auto-start disabled."), QStringLiteral("البدء التلقائي معطّل."));
        // The trailing space lets an auto-stop sentence follow directly. With "3:15" and "PM", and
        // with auto-stop switched off, the joined text is "Auto-start at 3:15 PM. Auto-stop off."
        // Both auto-start sentences of this kind end in a space and the auto-stop ones don't, and
        // the Arabic values keep that pattern.
        t.insert(QStringLiteral("Auto-start at %1 %2. "), QStringLiteral("البدء التلقائي عند %1 %2. "));
        t.insert(QStringLiteral("Auto-start off. "), QStringLiteral("البدء التلقائي متوقف. "));
        t.insert(QStringLiteral("Auto-stop at %1 %2."), QStringLiteral("الإيقاف التلقائي عند %1 %2."));
        t.insert(QStringLiteral("Auto-stop off."), QStringLiteral("الإيقاف التلقائي متوقف."));
        t.insert(QStringLiteral("Downloads pause daily at %1 %2 (resumable)."),
                 QStringLiteral("تتوقف التحميلات مؤقتاً يومياً عند %1 %2 (قابلة للاستئناف)."));
        t.insert(QStringLiteral("Pause running downloads automatically at a set time."),
                 QStringLiteral("إيقاف التحميلات الجارية مؤقتاً بشكل تلقائي في وقت محدد."));
        t.insert(QStringLiteral("Stop Time"), QStringLiteral("وقت الإيقاف"));
        t.insert(QStringLiteral("Set the daily time to pause all active downloads."),
                 QStringLiteral("حدّد الوقت اليومي لإيقاف جميع التحميلات النشطة مؤقتاً."));
        // The digits and the pattern H:MM stay in western form because they show what to type.
        // Other values write fixed numbers in Arabic-Indic digits, but doing that here would
        // suggest an input format the English text doesn't offer. Two shorter messages about the
        // same ranges and pattern have entries of their own.
        t.insert(QStringLiteral("Use H:MM, e.g. 3:15. Hour 1-12, minutes 0-59."),
                 QStringLiteral("استخدم الصيغة H:MM، مثل 3:15. الساعة من 1 إلى 12، والدقائق من 0 إلى 59."));
        t.insert(QStringLiteral("Automatic Quality Fallback"), QStringLiteral("التبديل التلقائي للجودة"));
        // The 8 is written into the text, as "8-second" in the key and as ٨ in the value. If the
        // countdown is given another length and the English sentence changes with it, this entry
        // stops matching until both its halves are updated.
        t.insert(QStringLiteral("Automatically power down the PC once the whole queue is done (after an "
                                "8-second countdown)."),
                 QStringLiteral("إيقاف تشغيل الكمبيوتر تلقائياً بعد انتهاء قائمة الانتظار كاملةً (بعد عدّ "
                                "تنازلي مدته ٨ ثوانٍ)."));
        t.insert(QStringLiteral("Average Speed"), QStringLiteral("متوسط السرعة"));
        t.insert(QStringLiteral("Back"), QStringLiteral("رجوع"));
        t.insert(QStringLiteral("BitTorrent Support"), QStringLiteral("دعم بت تورنت"));
        t.insert(QStringLiteral("Boost upload while seeding"), QStringLiteral("تعزيز الرفع أثناء البذر"));
        t.insert(QStringLiteral("Browse"), QStringLiteral("استعراض"));
        // Three full stops here, but the single ellipsis character two entries below. The two look
        // almost the same in many fonts and are different strings, so both are listed, along with
        // "Browse" without dots. Each value ends with the same kind of dots as its key.
        t.insert(QStringLiteral("Browse..."), QStringLiteral("استعراض..."));
        // "NEW" and the later "New" are both needed, since case counts in a lookup. They share one
        // Arabic word because Arabic has no capitals.
        t.insert(QStringLiteral("NEW"), QStringLiteral("جديد"));
        t.insert(QStringLiteral("Browse…"), QStringLiteral("استعراض…"));
        t.insert(QStringLiteral("CLIP RANGE"), QStringLiteral("نطاق المقطع"));
        // "Clip" and the edit command "Cut" further down share the word "قص". The context on
        // screen tells them apart. It also means the table can't be read backwards, as one Arabic
        // value may belong to several English keys.
        t.insert(QStringLiteral("Clip"), QStringLiteral("قص"));
        t.insert(QStringLiteral("Clip & download"), QStringLiteral("قص وتحميل"));
        t.insert(QStringLiteral("Clip a video"), QStringLiteral("قص مقطع من فيديو"));
        t.insert(QStringLiteral("Clip again"), QStringLiteral("قص مرة أخرى"));
        // The space at the end separates the label from the length that is put after it. "Duration
        // " works the same way. If a label is changed to end in a colon, the key and the value
        // both have to change, and the space must stay last.
        t.insert(QStringLiteral("Clip length "), QStringLiteral("طول المقطع "));
        t.insert(QStringLiteral("Clipping…"), QStringLiteral("جارٍ القص…"));
        t.insert(QStringLiteral("MP3"), QStringLiteral("MP3"));
        t.insert(QStringLiteral("Chrome"), QStringLiteral("كروم"));
        t.insert(QStringLiteral("Firefox"), QStringLiteral("فايرفوكس"));
        t.insert(QStringLiteral("Converting…"), QStringLiteral("جارٍ التحويل…"));
        // An ellipsis and then a space end this text, so that progress can be added behind it, as
        // in "Downloading clip… 40%". The space belongs to the key: the same words without it
        // wouldn't be found.
        t.insert(QStringLiteral("Downloading clip… "), QStringLiteral("جارٍ تحميل المقطع… "));
        t.insert(QStringLiteral("Duration "), QStringLiteral("المدة "));
        t.insert(QStringLiteral("End"), QStringLiteral("النهاية"));
        t.insert(QStringLiteral("End time must be after the start time."),
                 QStringLiteral("يجب أن يكون وقت النهاية بعد وقت البداية."));
        t.insert(QStringLiteral("Fetching video details…"), QStringLiteral("جارٍ جلب تفاصيل الفيديو…"));
        // The value uses "جلب", to fetch, and not "تحميل", which is the word for downloading
        // throughout the table. On the clip page, loading a video only reads its details, so the
        // usual word would make this button look like the one that starts the download.
        t.insert(QStringLiteral("Load video"), QStringLiteral("جلب الفيديو"));
        t.insert(QStringLiteral("Paste a YouTube link…"), QStringLiteral("الصق رابط يوتيوب…"));
        t.insert(QStringLiteral("Paste a link, choose a start and end, and download only that segment."),
                 QStringLiteral("الصق رابطاً، واختر البداية والنهاية، وحمّل ذلك الجزء فقط."));
        t.insert(QStringLiteral("Quality"), QStringLiteral("الجودة"));
        t.insert(QStringLiteral("Saves to: "), QStringLiteral("يُحفظ في: "));
        t.insert(QStringLiteral("Show in folder"), QStringLiteral("إظهار في المجلد"));
        t.insert(QStringLiteral("Starting…"), QStringLiteral("جارٍ البدء…"));
        t.insert(QStringLiteral("Untitled video"), QStringLiteral("فيديو بلا عنوان"));
        t.insert(QStringLiteral("VIDEO LINK"), QStringLiteral("رابط الفيديو"));
        t.insert(QStringLiteral("✓ Clip saved"), QStringLiteral("✓ تم حفظ المقطع"));
        t.insert(QStringLiteral("CONFIGURING"), QStringLiteral("جارٍ الإعداد"));
        t.insert(QStringLiteral("Cancel"), QStringLiteral("إلغاء"));
        t.insert(QStringLiteral("Cancel / Remove"), QStringLiteral("إلغاء / إزالة"));
        // The text says the cap covers all torrents together and takes effect on running ones.
        // Both points tell the user what to expect from the switch, so they must survive any
        // shortening of the value.
        t.insert(QStringLiteral("Cap the total upload speed of all torrents so seeding never starves your "
                                "download or your connection. Applies instantly to live torrents."),
                 QStringLiteral("تحديد سقف لسرعة الرفع الإجمالية لجميع ملفات التورنت حتى لا يستهلك البذر "
                                "سرعة التحميل أو اتصالك. يُطبَّق فوراً على ملفات التورنت الجارية."));
        t.insert(QStringLiteral("Clear All"), QStringLiteral("مسح الكل"));
        t.insert(QStringLiteral("Clear Completed Downloads"), QStringLiteral("مسح التحميلات المكتملة"));
        t.insert(QStringLiteral("Clear Downloads"), QStringLiteral("مسح التحميلات"));
        t.insert(QStringLiteral("Clear Error"), QStringLiteral("مسح الأخطاء"));
        t.insert(QStringLiteral("Clear Queue"), QStringLiteral("مسح قائمة الانتظار"));
        t.insert(QStringLiteral("Clear all queued items?"),
                 QStringLiteral("مسح جميع العناصر في قائمة الانتظار؟"));
        t.insert(QStringLiteral("Time range (optional):"), QStringLiteral("النطاق الزمني (اختياري):"));
        t.insert(QStringLiteral("All time"), QStringLiteral("كل الأوقات"));
        // "Last 24h" and "Last 24 hours" have one translation. The short form exists only in
        // English; the Arabic has no shortened version, so a place laid out for the short key has
        // to fit the longer value.
        t.insert(QStringLiteral("Last 24h"), QStringLiteral("آخر ٢٤ ساعة"));
        t.insert(QStringLiteral("Last 24 hours"), QStringLiteral("آخر ٢٤ ساعة"));
        // Arabic changes the counted noun with the number: the plural "أيام" after 7 but the
        // singular "يوماً" after 30. A new range can't be made by replacing the digits alone; 14
        // days, for instance, follows the pattern of 30 and not that of 7.
        t.insert(QStringLiteral("Last 7 days"), QStringLiteral("آخر ٧ أيام"));
        t.insert(QStringLiteral("Last 30 days"), QStringLiteral("آخر ٣٠ يوماً"));
        t.insert(QStringLiteral("Custom"), QStringLiteral("مخصص"));
        // "From" and "To" have partners with a colon near the end of the table. The colon is part
        // of the key, so both forms are listed and their values differ by the colon too.
        t.insert(QStringLiteral("From"), QStringLiteral("من"));
        t.insert(QStringLiteral("To"), QStringLiteral("إلى"));
        // The lower-case phrases below fit the placeholders: with "the beginning" and "now" the
        // result is "From the beginning to now", in Arabic "من البداية إلى الآن". They have to be
        // translated before they are filled in, because the finished sentence isn't a key.
        t.insert(QStringLiteral("From %1 to %2"), QStringLiteral("من %1 إلى %2"));
        t.insert(QStringLiteral("the beginning"), QStringLiteral("البداية"));
        t.insert(QStringLiteral("now"), QStringLiteral("الآن"));
        t.insert(QStringLiteral("Leave a field empty for no limit on that side. Filters by the date each "
                                "download was added."),
                 QStringLiteral("اترك الحقل فارغاً لعدم وضع حد من تلك الجهة. تتم التصفية حسب تاريخ إضافة كل تحميل."));
        t.insert(QStringLiteral("Close"), QStringLiteral("إغلاق"));
        t.insert(QStringLiteral("Completed downloads in the queue will appear here."),
                 QStringLiteral("ستظهر هنا التحميلات المكتملة في قائمة الانتظار."));
        t.insert(QStringLiteral("Completed:"), QStringLiteral("المكتملة:"));
        t.insert(QStringLiteral("Confirm"), QStringLiteral("تأكيد"));
        t.insert(QStringLiteral("Confirmation Required"), QStringLiteral("التأكيد مطلوب"));
        t.insert(QStringLiteral("Connecting to peers to download metadata block..."),
                 QStringLiteral("جارٍ الاتصال بالأقران لتحميل البيانات الوصفية..."));
        t.insert(QStringLiteral("Connections"), QStringLiteral("الاتصالات"));
        t.insert(QStringLiteral("Control how many downloads the queue will run concurrently."),
                 QStringLiteral("تحكّم في عدد التحميلات التي تشغّلها قائمة الانتظار في الوقت نفسه."));
        t.insert(QStringLiteral("Current Speed"), QStringLiteral("السرعة الحالية"));
        t.insert(QStringLiteral("Custom:"), QStringLiteral("مخصص:"));
        // "DISMISS", "Discard" and "Ignore" all become "تجاهل". If one of them needs a sharper
        // word later, change its entry alone; the others don't follow.
        t.insert(QStringLiteral("DISMISS"), QStringLiteral("تجاهل"));
        t.insert(QStringLiteral("DOWNLOAD SPEED"), QStringLiteral("سرعة التحميل"));
        t.insert(QStringLiteral("DOWNLOADED"), QStringLiteral("المحمّل"));
        t.insert(QStringLiteral("Danger Zone"), QStringLiteral("منطقة الخطر"));
        // Here "السجل" is the download history. The same word stands for the Windows registry in
        // "Registry Repair Fix", so a search and replace on the Arabic word would hit texts about
        // two unrelated things.
        t.insert(QStringLiteral("Delete History?"), QStringLiteral("حذف السجل؟"));
        t.insert(QStringLiteral("Deselect All"), QStringLiteral("إلغاء تحديد الكل"));
        t.insert(QStringLiteral("Direct Downloads"), QStringLiteral("التحميلات المباشرة"));
        t.insert(QStringLiteral("Disable"), QStringLiteral("تعطيل"));
        t.insert(QStringLiteral("Disable Playlist Detection?"),
                 QStringLiteral("تعطيل اكتشاف قوائم التشغيل؟"));
        t.insert(QStringLiteral("Disable Seeding"), QStringLiteral("تعطيل البذر"));
        t.insert(QStringLiteral("Discard"), QStringLiteral("تجاهل"));
        t.insert(QStringLiteral("Download Again"), QStringLiteral("التحميل مرة أخرى"));
        t.insert(QStringLiteral("Download Later"), QStringLiteral("التحميل لاحقاً"));
        t.insert(QStringLiteral("00:00"), QStringLiteral("00:00"));
        t.insert(QStringLiteral("01:30"), QStringLiteral("01:30"));
        t.insert(QStringLiteral("Download Location:"), QStringLiteral("مكان التحميل:"));
        // The two window titles use different dashes: a plain hyphen here and a long dash in the
        // next entry. They look alike in some title bars, but a key typed with the wrong one finds
        // nothing and the title stays English.
        t.insert(QStringLiteral("Tovaro - HOME"), QStringLiteral("مدير التحميل توفارو - الرئيسية"));
        t.insert(QStringLiteral("Tovaro — Progress"), QStringLiteral("مدير التحميل توفارو — التقدم"));
        t.insert(QStringLiteral("Download Now"), QStringLiteral("التحميل الآن"));
        t.insert(QStringLiteral("Download Properties"), QStringLiteral("خصائص التحميل"));
        t.insert(QStringLiteral("Download Speed"), QStringLiteral("سرعة التحميل"));
        t.insert(QStringLiteral("Download Subtitles"), QStringLiteral("تحميل الترجمات"));
        t.insert(QStringLiteral("Download videos as MP4"), QStringLiteral("تحميل الفيديوهات بصيغة MP4"));
        // Format and codec names stay in Latin letters, as they do on file names and in players.
        // The sentence about turning the option off belongs to the meaning: it tells the user that
        // the original WebM is what remains then. Keep the commas and the long dash in the key
        // exactly as they are.
        t.insert(QStringLiteral("Saves videos from YouTube and social media as a real MP4 (H.264) that "
                                "plays everywhere — including iPhone and WhatsApp. Social-media videos in "
                                "VP9/AV1 are re-encoded so they're truly compatible. Turn off to keep the original WebM."),
                 QStringLiteral("يحفظ الفيديوهات من يوتيوب ومواقع التواصل الاجتماعي بصيغة MP4 حقيقية "
                                "(H.264) تعمل في كل مكان — بما في ذلك آيفون وواتساب. يُعاد ترميز فيديوهات "
                                "مواقع التواصل بصيغة VP9/AV1 لتكون متوافقة فعلاً. عطّل هذا الخيار للإبقاء "
                                "على صيغة WebM الأصلية."));
        t.insert(QStringLiteral("New"), QStringLiteral("جديد"));
        t.insert(QStringLiteral("Download URL"), QStringLiteral("رابط التحميل"));
        t.insert(QStringLiteral("Download complete"), QStringLiteral("اكتمل التحميل"));
        t.insert(QStringLiteral("Downloaded"), QStringLiteral("المحمّل"));
        t.insert(QStringLiteral("Downloaded Size"), QStringLiteral("الحجم المحمّل"));
        t.insert(QStringLiteral("Downloaded:"), QStringLiteral("المحمّل:"));
        t.insert(QStringLiteral("Downloads Completed"), QStringLiteral("اكتملت التحميلات"));
        t.insert(QStringLiteral("Drop Torrent File Here"), QStringLiteral("أفلت ملف التورنت هنا"));
        t.insert(QStringLiteral("Scheduling & Automation"), QStringLiteral("الجدولة والأتمتة"));
        t.insert(QStringLiteral("Auto-start, auto-stop and post-queue actions — tap to configure."),
                 QStringLiteral("البدء التلقائي والإيقاف التلقائي وإجراءات ما بعد قائمة الانتظار — انقر للإعداد."));
        // A short form of the schedule texts above, with the time in %1 and what follows it in %2.
        // With "3:15" and "PM" the Arabic puts them in the same order after "البدء". The matching
        // "off" texts have no full stop and no trailing space, so they are different keys from the
        // sentence forms.
        t.insert(QStringLiteral("Start %1 %2"), QStringLiteral("البدء %1 %2"));
        t.insert(QStringLiteral("Stop %1 %2"), QStringLiteral("الإيقاف %1 %2"));
        t.insert(QStringLiteral("Auto-start off"), QStringLiteral("البدء التلقائي متوقف"));
        t.insert(QStringLiteral("Auto-stop off"), QStringLiteral("الإيقاف التلقائي متوقف"));
        t.insert(QStringLiteral("Concurrent"), QStringLiteral("المتزامنة"));
        t.insert(QStringLiteral("Stop"), QStringLiteral("إيقاف"));
        // Lower-case "file" and the "files" listed much later are words to stand beside a number
        // or inside another text. Arabic offers more than two number forms, but a choice between
        // these two keys can only give the singular or the plural.
        t.insert(QStringLiteral("file"), QStringLiteral("ملف"));
        t.insert(QStringLiteral("ETA"), QStringLiteral("الوقت المتوقع"));
        t.insert(QStringLiteral("Enable Torrent Support"), QStringLiteral("تفعيل دعم التورنت"));
        t.insert(QStringLiteral("Enable high-fidelity BitTorrent downloading using libtorrent. Support "
                                ".torrent files, magnet links, bandwidth controls, and background seeding."),
                 QStringLiteral("تفعيل تحميل بت تورنت عالي الموثوقية باستخدام libtorrent. يدعم ملفات "
                                "التورنت والروابط المغناطيسية والتحكم في عرض النطاق والبذر في الخلفية."));
        t.insert(QStringLiteral("Estimated Size:"), QStringLiteral("الحجم التقديري:"));
        // The colon and space at the end leave room for a reason put directly behind them. That
        // reason is separate text: it appears in Arabic only if it has an entry of its own and is
        // looked up before being joined on.
        t.insert(QStringLiteral("Extension installation failed or aborted: "),
                 QStringLiteral("فشل تثبيت الإضافة أو أُلغي: "));
        t.insert(QStringLiteral("Extension successfully injected for all browsers!"),
                 QStringLiteral("تم تثبيت الإضافة بنجاح في جميع المتصفحات!"));
        t.insert(QStringLiteral("Extracting playlist metadata..."),
                 QStringLiteral("جارٍ استخراج بيانات قائمة التشغيل..."));
        t.insert(QStringLiteral("Extraction Failed"), QStringLiteral("فشل الاستخراج"));
        // The line breaks are part of the key: one after the first sentence and one before
        // "Verify". The value has two as well, so the message keeps its three lines. Where the
        // source literals are split has nothing to do with where the message breaks.
        t.insert(QStringLiteral("Failed to parse torrent file.\n"
                                "The downloaded file is invalid, corrupt, or is a webpage instead of a "
                                "torrent.\nVerify that the download link is correct and doesn't require login."),
                 QStringLiteral("تعذّر تحليل ملف التورنت.\n"
                                "الملف المحمّل غير صالح أو تالف، أو أنه صفحة ويب وليس ملف تورنت.\n"
                                "تحقق من أن رابط التحميل صحيح ولا يتطلب تسجيل الدخول."));
        t.insert(QStringLiteral("Failed:"), QStringLiteral("الفاشلة:"));
        t.insert(QStringLiteral("File Size"), QStringLiteral("حجم الملف"));
        t.insert(QStringLiteral("File already downloaded previously."),
                 QStringLiteral("تم تحميل الملف مسبقاً."));
        t.insert(QStringLiteral("File:"), QStringLiteral("الملف:"));
        t.insert(QStringLiteral("Filename"), QStringLiteral("اسم الملف"));
        t.insert(QStringLiteral("Folder:"), QStringLiteral("المجلد:"));
        t.insert(QStringLiteral("Format: "), QStringLiteral("الصيغة: "));
        t.insert(QStringLiteral("HOME"), QStringLiteral("الرئيسية"));
        t.insert(QStringLiteral("Hide Details"), QStringLiteral("إخفاء التفاصيل"));
        // The value keeps the order of events: the limit holds while a torrent is downloading and
        // is lifted once there is only seeding. Reversing the two halves would describe the
        // opposite setting, so take care when the long sentence is rearranged for Arabic.
        t.insert(QStringLiteral("Hold the limit only while a torrent is still downloading (protects your "
                                "download speed), then lift it to full speed once everything is just "
                                "seeding — so you give back to the swarm without ever throttling your own downloads."),
                 QStringLiteral("الإبقاء على الحد فقط ما دام التورنت قيد التحميل (لحماية سرعة التحميل)، ثم "
                                "رفعه إلى السرعة الكاملة عندما يقتصر الأمر على البذر — فتردّ الجميل للسرب "
                                "دون أن تُبطئ تحميلاتك أبداً."));
        // A shorter relative of the "Use H:MM" hint further up, stating the ranges without the
        // pattern. The hour range starts at 1, not 0, because the time is in 12-hour form. A
        // change of these limits has to reach the key and the value of both texts.
        t.insert(QStringLiteral("Hour must be 1-12, minutes 0-59."),
                 QStringLiteral("يجب أن تكون الساعة من 1 إلى 12، والدقائق من 0 إلى 59."));
        t.insert(QStringLiteral("IDLE"), QStringLiteral("خامل"));
        t.insert(QStringLiteral("IMPORTED"), QStringLiteral("تم الاستيراد"));
        t.insert(QStringLiteral("INVALID"), QStringLiteral("غير صالح"));
        t.insert(QStringLiteral("Invalid torrent file"), QStringLiteral("ملف تورنت غير صالح"));
        t.insert(QStringLiteral("If the chosen video quality keeps failing to download after all retries, "
                                "automatically try a different available quality instead of failing the download."),
                 QStringLiteral("إذا استمر فشل تحميل جودة الفيديو المختارة بعد كل المحاولات، تُجرَّب "
                                "تلقائياً جودة أخرى متاحة بدلاً من أن يفشل التحميل."));
        t.insert(QStringLiteral("Ignore"), QStringLiteral("تجاهل"));
        t.insert(QStringLiteral("Import BitTorrent Download"), QStringLiteral("استيراد تحميل بت تورنت"));
        t.insert(QStringLiteral("Import Playlist"), QStringLiteral("استيراد قائمة التشغيل"));
        t.insert(QStringLiteral("Invalid Time"), QStringLiteral("وقت غير صالح"));
        t.insert(QStringLiteral("Invalid download path or directory is not writable."),
                 QStringLiteral("مسار التحميل غير صالح أو لا يمكن الكتابة في المجلد."));
        t.insert(QStringLiteral("Language(s):"), QStringLiteral("اللغة (اللغات):"));
        t.insert(QStringLiteral("Limit download speed — click to apply"),
                 QStringLiteral("تحديد سرعة التحميل — انقر للتطبيق"));
        t.insert(QStringLiteral("Limit upload speed"), QStringLiteral("تحديد سرعة الرفع"));
        t.insert(QStringLiteral("Local file path:"), QStringLiteral("مسار الملف المحلي:"));
        // One line break separates the two sentences, in the key and in the value. The second
        // sentence tells the user why no file list is shown yet: the files of a magnet link are
        // known only after its metadata has arrived.
        t.insert(QStringLiteral("Magnet link detected.\n"
                                "Files will be resolved after starting download."),
                 QStringLiteral("تم اكتشاف رابط مغناطيسي.\n"
                                "سيتم تحديد الملفات بعد بدء التحميل."));
        t.insert(QStringLiteral("Manage and monitor all direct downloads started immediately by the user."),
                 QStringLiteral("إدارة ومتابعة جميع التحميلات المباشرة التي بدأها المستخدم فوراً."));
        t.insert(QStringLiteral("Maximum Simultaneous Downloads"),
                 QStringLiteral("الحد الأقصى للتحميلات المتزامنة"));
        t.insert(QStringLiteral("Maximum Active Torrents"),
                 QStringLiteral("الحد الأقصى لملفات التورنت النشطة"));
        t.insert(QStringLiteral("Download torrents one after another. Extra torrents wait their turn and "
                                "start automatically as active ones finish."),
                 QStringLiteral("تحميل ملفات التورنت واحداً تلو الآخر. تنتظر ملفات التورنت الإضافية دورها "
                                "وتبدأ تلقائياً عند انتهاء النشطة منها."));
        t.insert(QStringLiteral("Monitor torrent transfers, peers, progress, and file activity in real time."),
                 QStringLiteral("متابعة عمليات نقل التورنت والأقران والتقدم ونشاط الملفات لحظة بلحظة."));
        // The torrent page's pieces around figures and links (spaces kept: they join values).
        t.insert(QStringLiteral(" connected"), QStringLiteral(" متصل"));
        // The leading space follows a number, as in "3 active / 50 max". The 50 is fixed text and
        // stays in western digits beside a number that is filled in the same way. The shorter "
        // active" below isn't a fallback for it, since a key has to match from its first character
        // to its last.
        t.insert(QStringLiteral(" active / 50 max"), QStringLiteral(" نشط / 50 كحد أقصى"));
        t.insert(QStringLiteral(" active"), QStringLiteral(" نشط"));
        // This fragment opens a bracket and doesn't close it. The closing one comes with the text
        // joined behind the total, so adding it to the value would give the Arabic a second
        // bracket.
        t.insert(QStringLiteral(" (Total: "), QStringLiteral(" (الإجمالي: "));
        // Follows a number directly, as in "500 KB/s — tap off", so the leading space does the
        // separating. The words after the dash say what a tap does, not what state the limit is
        // in.
        t.insert(QStringLiteral(" KB/s — tap off"), QStringLiteral(" كيلوبايت/ث — انقر للإلغاء"));
        // Two spaces on each side, not one. They give the word some air between its neighbours,
        // and an editor that collapses double spaces would make the key unfindable.
        t.insert(QStringLiteral("  or  "), QStringLiteral("  أو  "));
        t.insert(QStringLiteral("Name: "), QStringLiteral("الاسم: "));
        t.insert(QStringLiteral("Network"), QStringLiteral("الشبكة"));
        t.insert(QStringLiteral("Next"), QStringLiteral("التالي"));
        t.insert(QStringLiteral("No"), QStringLiteral("لا"));
        t.insert(QStringLiteral("No Active Downloads"), QStringLiteral("لا توجد تحميلات نشطة"));
        t.insert(QStringLiteral("No Completed Downloads"), QStringLiteral("لا توجد تحميلات مكتملة"));
        t.insert(QStringLiteral("No Limit"), QStringLiteral("بلا حد"));
        t.insert(QStringLiteral("No downloads yet"), QStringLiteral("لا توجد تحميلات بعد"));
        t.insert(QStringLiteral("No files found."), QStringLiteral("لم يُعثر على ملفات."));
        // A search that finds nothing and a filter that finds nothing have separate messages. The
        // Arabic keeps them apart by "بحثك", your search, against "هذا التصنيف", this filter, so
        // the user knows which of the two to clear.
        t.insert(QStringLiteral("No downloads match your search."), QStringLiteral("لا توجد تحميلات تطابق بحثك."));
        t.insert(QStringLiteral("No downloads match this filter."), QStringLiteral("لا توجد تحميلات تطابق هذا التصنيف."));
        t.insert(QStringLiteral("No subtitles were downloaded."), QStringLiteral("لم يتم تحميل أي ترجمات."));
        t.insert(QStringLiteral("OPEN FILE"), QStringLiteral("فتح الملف"));
        t.insert(QStringLiteral("OPEN FOLDER"), QStringLiteral("فتح المجلد"));
        t.insert(QStringLiteral("Open Existing File"), QStringLiteral("فتح الملف الموجود"));
        t.insert(QStringLiteral("Open File"), QStringLiteral("فتح الملف"));
        t.insert(QStringLiteral("Open Folder"), QStringLiteral("فتح المجلد"));
        t.insert(QStringLiteral("Open Progress Window"), QStringLiteral("فتح نافذة التقدم"));
        t.insert(QStringLiteral("Open Torrent File"), QStringLiteral("فتح ملف تورنت"));
        t.insert(QStringLiteral("Organize scheduled downloads and control how queued tasks are processed."),
                 QStringLiteral("نظّم التحميلات المجدولة وتحكّم في طريقة معالجة المهام في قائمة الانتظار."));
        t.insert(QStringLiteral("P2P Transfers"), QStringLiteral("عمليات النقل بين الأقران"));
        t.insert(QStringLiteral("PAUSED"), QStringLiteral("مؤقت"));
        t.insert(QStringLiteral("Paste"), QStringLiteral("لصق"));
        t.insert(QStringLiteral("Cut"), QStringLiteral("قص"));
        t.insert(QStringLiteral("Copy"), QStringLiteral("نسخ"));
        t.insert(QStringLiteral("Clear"), QStringLiteral("مسح"));
        t.insert(QStringLiteral("Paste Magnet"), QStringLiteral("لصق رابط مغناطيسي"));
        t.insert(QStringLiteral("Paste a magnet: link or .torrent URL below"),
                 QStringLiteral("الصق رابط magnet: أو رابط \u200E.torrent أدناه"));
        t.insert(QStringLiteral("Pause"), QStringLiteral("إيقاف مؤقت"));
        t.insert(QStringLiteral("Pause Queue"), QStringLiteral("إيقاف قائمة الانتظار مؤقتاً"));
        t.insert(QStringLiteral("Peers"), QStringLiteral("الأقران"));
        t.insert(QStringLiteral("Peers: "), QStringLiteral("الأقران: "));
        t.insert(QStringLiteral("Playlist Clipboard Detection"),
                 QStringLiteral("اكتشاف قوائم التشغيل في الحافظة"));
        t.insert(QStringLiteral("Playlist Detected"), QStringLiteral("تم اكتشاف قائمة تشغيل"));
        t.insert(QStringLiteral("Playlist Import Wizard"), QStringLiteral("معالج استيراد قائمة التشغيل"));
        t.insert(QStringLiteral("Playlist Intercepted"), QStringLiteral("تم التقاط قائمة تشغيل"));
        t.insert(QStringLiteral("Playlist Progress Tracking"), QStringLiteral("متابعة تقدم قائمة التشغيل"));
        t.insert(QStringLiteral("Please confirm if you want to proceed. This operation cannot be undone."),
                 QStringLiteral("يرجى التأكيد إذا كنت تريد المتابعة. لا يمكن التراجع عن هذه العملية."));
        t.insert(QStringLiteral("Preview file item"), QStringLiteral("معاينة عنصر الملف"));
        // "Quality:" and "Quality: " differ by the space at the end, and "Quality" without a colon
        // is listed earlier. The form with the space is for a value joined on in the same text.
        // Adding or dropping that space in the interface source moves the lookup to another entry.
        t.insert(QStringLiteral("Quality:"), QStringLiteral("الجودة:"));
        t.insert(QStringLiteral("Quality: "), QStringLiteral("الجودة: "));
        t.insert(QStringLiteral("QUEUE"), QStringLiteral("قائمة الانتظار"));
        t.insert(QStringLiteral("Queue Download Completed"), QStringLiteral("اكتمل تحميل قائمة الانتظار"));
        t.insert(QStringLiteral("Queue Downloads"), QStringLiteral("تحميلات قائمة الانتظار"));
        t.insert(QStringLiteral("Queue Manager"), QStringLiteral("مدير قائمة الانتظار"));
        t.insert(QStringLiteral("Queue starts daily at %1 %2"),
                 QStringLiteral("تبدأ قائمة الانتظار يومياً عند %1 %2"));
        // This sentence takes the time in three parts, with the colon between them as fixed text:
        // 3, 15 and PM give "3:15 PM". The entry before it takes a ready-made time in %1. A minute
        // such as 5 must arrive already padded as "05", since the text adds no zero.
        t.insert(QStringLiteral("Queue will auto-start at %1:%2 %3"),
                 QStringLiteral("ستبدأ قائمة الانتظار تلقائياً عند %1:%2 %3"));
        t.insert(QStringLiteral("READY TO DOWNLOAD"), QStringLiteral("جاهز للتحميل"));
        // "Reconnecting..." here and "Reconnecting" in the list of states further down are two
        // keys. "Merging" has the same pair. The dots go into the value as well, so each form
        // looks in Arabic as it does in English.
        t.insert(QStringLiteral("Reconnecting..."), QStringLiteral("جارٍ إعادة الاتصال..."));
        t.insert(QStringLiteral("Redownload"), QStringLiteral("إعادة التحميل"));
        t.insert(QStringLiteral("Refresh"), QStringLiteral("تحديث"));
        t.insert(QStringLiteral("Release to open the Import Torrent dialog"),
                 QStringLiteral("أفلت لفتح نافذة استيراد التورنت"));
        t.insert(QStringLiteral("Remaining Size"), QStringLiteral("الحجم المتبقي"));
        t.insert(QStringLiteral("Remaining:"), QStringLiteral("المتبقي:"));
        t.insert(QStringLiteral("Remove"), QStringLiteral("إزالة"));
        t.insert(QStringLiteral("Remove Folder history?"), QStringLiteral("إزالة سجل المجلد؟"));
        t.insert(QStringLiteral("Remove Folder items?"), QStringLiteral("إزالة عناصر المجلد؟"));
        t.insert(QStringLiteral("Remove Torrent"), QStringLiteral("إزالة التورنت"));
        t.insert(QStringLiteral("Remove from History?"), QStringLiteral("إزالة من السجل؟"));
        t.insert(QStringLiteral("Removed From Queue"), QStringLiteral("تمت الإزالة من قائمة الانتظار"));
        t.insert(QStringLiteral("Reset Application"), QStringLiteral("إعادة تعيين التطبيق"));
        t.insert(QStringLiteral("Reset Application?"), QStringLiteral("إعادة تعيين التطبيق؟"));
        t.insert(QStringLiteral("Reset Now"), QStringLiteral("إعادة التعيين الآن"));
        // The long form of the reset warning. It names more kinds of data than the confirmation
        // question does, cache files and categories among them. When what is deleted changes in
        // the wording, look at both entries.
        t.insert(QStringLiteral("Reset the application to its original factory state. This will "
                                "permanently delete all download tasks, settings, categories, scheduling "
                                "databases, and all application cache files. This action cannot be undone."),
                 QStringLiteral("إعادة التطبيق إلى حالة المصنع الأصلية. سيؤدي ذلك إلى حذف جميع مهام "
                                "التحميل والإعدادات والفئات وقواعد بيانات الجدولة وجميع ملفات ذاكرة "
                                "التخزين المؤقت للتطبيق نهائياً. لا يمكن التراجع عن هذا الإجراء."));
        t.insert(QStringLiteral("Restart required to apply the new language."),
                 QStringLiteral("يلزم إعادة التشغيل لتطبيق اللغة الجديدة."));
        t.insert(QStringLiteral("Restore"), QStringLiteral("استعادة"));
        t.insert(QStringLiteral("Resume"), QStringLiteral("استئناف"));
        t.insert(QStringLiteral("Resume Existing"), QStringLiteral("استئناف التحميل الموجود"));
        t.insert(QStringLiteral("Retrieving metadata..."), QStringLiteral("جارٍ جلب البيانات الوصفية..."));
        t.insert(QStringLiteral("Retrieving torrent metadata... Please wait."),
                 QStringLiteral("جارٍ جلب البيانات الوصفية للتورنت... يرجى الانتظار."));
        t.insert(QStringLiteral("SEEDING OFF"), QStringLiteral("البذر متوقف"));
        t.insert(QStringLiteral("SEEDING ON"), QStringLiteral("البذر مفعّل"));
        t.insert(QStringLiteral("SMART"), QStringLiteral("ذكي"));
        t.insert(QStringLiteral("Save Folder:"), QStringLiteral("مجلد الحفظ:"));
        // Three spellings of one label: bare, with a colon, and with a colon and a space. Each is
        // a separate key with a value that ends in the same way, so a missing one would show up as
        // a single English label among Arabic ones.
        t.insert(QStringLiteral("Save Path"), QStringLiteral("مسار الحفظ"));
        t.insert(QStringLiteral("Save Path:"), QStringLiteral("مسار الحفظ:"));
        t.insert(QStringLiteral("Save Path: "), QStringLiteral("مسار الحفظ: "));
        t.insert(QStringLiteral("Save To:"), QStringLiteral("الحفظ في:"));
        t.insert(QStringLiteral("Schedule Saved"), QStringLiteral("تم حفظ الجدول"));
        t.insert(QStringLiteral("Scheduled Tasks"), QStringLiteral("المهام المجدولة"));
        t.insert(QStringLiteral("Search torrents..."), QStringLiteral("ابحث في ملفات التورنت..."));
        t.insert(QStringLiteral("See Details"), QStringLiteral("عرض التفاصيل"));
        // Both tooltips name the present state first and then what a click does. The two halves go
        // in opposite directions on purpose: when seeding is active the click disables it, and
        // when it is disabled the click enables it.
        t.insert(QStringLiteral("Seeding is active. Click to disable seeding and save bandwidth."),
                 QStringLiteral("البذر نشط. انقر لتعطيل البذر وتوفير عرض النطاق."));
        t.insert(QStringLiteral("Seeding is disabled. Click to enable background seeding."),
                 QStringLiteral("البذر معطّل. انقر لتفعيل البذر في الخلفية."));
        t.insert(QStringLiteral("Seeds"), QStringLiteral("البذور"));
        t.insert(QStringLiteral("Segments"), QStringLiteral("الأجزاء"));
        t.insert(QStringLiteral("Select All"), QStringLiteral("تحديد الكل"));
        // A second text further down begins with the same words and leaves out the piece map. They
        // are independent entries, so a correction to the shared first part has to be made in both
        // values.
        t.insert(QStringLiteral("Select a torrent job from the left panel to monitor active seeds, DHT "
                                "networking, UPnP configurations, sequential stream toggle, and "
                                "interactive Piece Map grid."),
                 QStringLiteral("اختر مهمة تورنت من اللوحة الجانبية لمتابعة البذور النشطة وشبكة DHT "
                                "وإعدادات UPnP ومفتاح التحميل المتسلسل وشبكة خريطة القطع التفاعلية."));
        t.insert(QStringLiteral("Select which download categories you want to target:"),
                 QStringLiteral("اختر فئات التحميل التي تريد استهدافها:"));
        t.insert(QStringLiteral("Selected"), QStringLiteral("المحدد"));
        t.insert(QStringLiteral("Send to System Tray"), QStringLiteral("إرسال إلى علبة النظام"));
        t.insert(QStringLiteral("Sequential Download:"), QStringLiteral("التحميل المتسلسل:"));
        t.insert(QStringLiteral("Show outline around items"), QStringLiteral("إظهار حدود حول العناصر"));
        t.insert(QStringLiteral("Size: "), QStringLiteral("الحجم: "));
        t.insert(QStringLiteral("Skip"), QStringLiteral("تخطي"));
        // The unit inside the label is the value of "KB/s" written out again. It isn't inserted
        // from that entry, so a new spelling of the unit has to be repeated here and in the other
        // texts that contain it.
        t.insert(QStringLiteral("Speed Limit (KB/s):"), QStringLiteral("حد السرعة (كيلوبايت/ث):"));
        // The Arabic preposition before %1 is a single letter that is normally written joined to
        // the next word. The stretching character after it keeps its joined shape in front of a
        // number. With 500 the text reads "السرعة محدودة بـ 500 كيلوبايت/ث — انقر للإزالة".
        t.insert(QStringLiteral("Speed limited to %1 KB/s — click to remove"),
                 QStringLiteral("السرعة محدودة بـ %1 كيلوبايت/ث — انقر للإزالة"));
        t.insert(QStringLiteral("Speed: "), QStringLiteral("السرعة: "));
        t.insert(QStringLiteral("Start"), QStringLiteral("بدء"));
        t.insert(QStringLiteral("Start Download"), QStringLiteral("بدء التحميل"));
        t.insert(QStringLiteral("Start Queue"), QStringLiteral("بدء قائمة الانتظار"));
        t.insert(QStringLiteral("Start the download queue automatically at a set time."),
                 QStringLiteral("بدء قائمة انتظار التحميل تلقائياً في وقت محدد."));
        t.insert(QStringLiteral("Status:"), QStringLiteral("الحالة:"));
        t.insert(QStringLiteral("Status: "), QStringLiteral("الحالة: "));
        t.insert(QStringLiteral("Stop All"), QStringLiteral("إيقاف الكل"));
        t.insert(QStringLiteral("Stop Downloads"), QStringLiteral("إيقاف التحميلات"));
        t.insert(QStringLiteral("Queue"), QStringLiteral("قائمة الانتظار"));
        t.insert(QStringLiteral("Torrent Queue"), QStringLiteral("قائمة انتظار التورنت"));
        t.insert(QStringLiteral("Limit active torrents"), QStringLiteral("تحديد عدد ملفات التورنت النشطة"));
        t.insert(QStringLiteral("Extra torrents wait their turn"),
                 QStringLiteral("تنتظر ملفات التورنت الإضافية دورها"));
        t.insert(QStringLiteral("Max at a time"), QStringLiteral("الحد الأقصى في الوقت نفسه"));
        t.insert(QStringLiteral("Auto-start at a set time"), QStringLiteral("البدء التلقائي في وقت محدد"));
        t.insert(QStringLiteral("Starts queued torrents daily"),
                 QStringLiteral("يبدأ تشغيل ملفات التورنت المنتظرة يومياً"));
        t.insert(QStringLiteral("Start time"), QStringLiteral("وقت البدء"));
        t.insert(QStringLiteral("Torrent queue & auto-start settings"),
                 QStringLiteral("إعدادات قائمة انتظار التورنت والبدء التلقائي"));
        t.insert(QStringLiteral("Stop Queue"), QStringLiteral("إيقاف قائمة الانتظار"));
        t.insert(QStringLiteral("Subtitles"), QStringLiteral("الترجمات"));
        t.insert(QStringLiteral("Subtitles Saved"), QStringLiteral("تم حفظ الترجمات"));
        t.insert(QStringLiteral("System Ready"), QStringLiteral("النظام جاهز"));
        t.insert(QStringLiteral("TORRENT"), QStringLiteral("التورنت"));
        t.insert(QStringLiteral("The file was deleted or moved from its previous location."),
                 QStringLiteral("حُذف الملف أو نُقل من مكانه السابق."));
        // The Arabic sentence says "will lead to %1 the downloads", so it needs an action noun in
        // the gap and not a verb. The lower-case entries "stop", "remove" and "clear completed
        // items of" are translated as such nouns. With "stop" the result begins "سيؤدي هذا الإجراء
        // إلى إيقاف التحميلات".
        t.insert(QStringLiteral("This action will %1 the listed downloads:"),
                 QStringLiteral("سيؤدي هذا الإجراء إلى %1 التحميلات المعروضة في القائمة:"));
        t.insert(QStringLiteral("This action will %1 the selected downloads:"),
                 QStringLiteral("سيؤدي هذا الإجراء إلى %1 التحميلات المحددة:"));
        t.insert(QStringLiteral("This file has already been downloaded previously."),
                 QStringLiteral("تم تحميل هذا الملف مسبقاً."));
        t.insert(QStringLiteral("This torrent already exists."), QStringLiteral("هذا التورنت موجود بالفعل."));
        t.insert(QStringLiteral("This torrent contains no downloadable files."),
                 QStringLiteral("لا يحتوي هذا التورنت على ملفات قابلة للتحميل."));
        t.insert(QStringLiteral("Threads"), QStringLiteral("المسارات"));
        t.insert(QStringLiteral("Time Remaining"), QStringLiteral("الوقت المتبقي"));
        // "Parts" shares its Arabic with "Segments" above. To the reader of the Arabic interface
        // the two labels are one term, so a new word for either is best given to both.
        t.insert(QStringLiteral("Parts"), QStringLiteral("الأجزاء"));
        t.insert(QStringLiteral("DOWNLOAD THREAD STREAM"), QStringLiteral("مسارات التحميل"));
        t.insert(QStringLiteral("CONNECTIONS"), QStringLiteral("الاتصالات"));
        t.insert(QStringLiteral("Show Details"), QStringLiteral("إظهار التفاصيل"));
        t.insert(QStringLiteral("Sort by:"), QStringLiteral("الترتيب حسب:"));
        t.insert(QStringLiteral("Default Order"), QStringLiteral("الترتيب الافتراضي"));
        // The Arabic shows the first and last letters of its own alphabet in place of A and Z. The
        // dash between them is the medium-length one in key and value, not a hyphen. The text is a
        // label only and has no influence on how names are sorted.
        t.insert(QStringLiteral("Name (A–Z)"), QStringLiteral("الاسم (أ–ي)"));
        t.insert(QStringLiteral("Size (Largest)"), QStringLiteral("الحجم (الأكبر أولاً)"));
        t.insert(QStringLiteral("Date Added"), QStringLiteral("تاريخ الإضافة"));
        t.insert(QStringLiteral("Item outline"), QStringLiteral("حدود العنصر"));
        t.insert(QStringLiteral("Active only"), QStringLiteral("النشطة فقط"));
        t.insert(QStringLiteral("Always"), QStringLiteral("دائماً"));
        // "Off" is given as "disabled", an adjective describing a state, while "Disable" above
        // becomes the noun for the action. A button and a state label can't share one of these
        // values without reading wrongly.
        t.insert(QStringLiteral("Off"), QStringLiteral("معطّل"));
        t.insert(QStringLiteral("Theme style"), QStringLiteral("نمط السمة"));
        t.insert(QStringLiteral("Progress window color"), QStringLiteral("لون نافذة التقدم"));
        t.insert(QStringLiteral("Window color"), QStringLiteral("لون النافذة"));
        t.insert(QStringLiteral("Current"), QStringLiteral("الحالي"));
        t.insert(QStringLiteral("Translucent Dark"), QStringLiteral("داكن شفاف"));
        t.insert(QStringLiteral("Colored Glass"), QStringLiteral("زجاج ملوّن"));
        t.insert(QStringLiteral("Blue Glass"), QStringLiteral("زجاج أزرق"));
        t.insert(QStringLiteral("Purple Glass"), QStringLiteral("زجاج بنفسجي"));
        t.insert(QStringLiteral("Blue"), QStringLiteral("أزرق"));
        t.insert(QStringLiteral("Purple"), QStringLiteral("بنفسجي"));
        t.insert(QStringLiteral("Language Changed"), QStringLiteral("تم تغيير اللغة"));
        // Ends in a question that buttons such as "Later" and "Restart" can answer. The shorter
        // notice "Restart required to apply the new language." is a separate entry and asks
        // nothing, so the two values shouldn't be exchanged.
        t.insert(QStringLiteral("The new language will be applied after the app restarts. Restart now?"),
                 QStringLiteral("ستُطبَّق اللغة الجديدة بعد إعادة تشغيل التطبيق. هل تريد إعادة التشغيل الآن؟"));
        t.insert(QStringLiteral("Later"), QStringLiteral("لاحقاً"));
        t.insert(QStringLiteral("Update available"), QStringLiteral("يتوفر تحديث"));
        t.insert(QStringLiteral("Update"), QStringLiteral("تحديث"));
        t.insert(QStringLiteral("Restart"), QStringLiteral("إعادة التشغيل"));
        t.insert(QStringLiteral("Restart Required"), QStringLiteral("يلزم إعادة التشغيل"));
        t.insert(QStringLiteral("Installing update…"), QStringLiteral("جارٍ تثبيت التحديث…"));
        t.insert(QStringLiteral("Applying update…"), QStringLiteral("جارٍ تطبيق التحديث…"));
        t.insert(QStringLiteral("Downloading…"), QStringLiteral("جارٍ التحميل…"));
        t.insert(QStringLiteral("Installing…"), QStringLiteral("جارٍ التثبيت…"));
        t.insert(QStringLiteral("Tovaro is closing and will reopen on the new version."),
                 QStringLiteral("يجري إغلاق Tovaro وسيُعاد فتحه بالإصدار الجديد."));
        t.insert(QStringLiteral("Installation is complete. Please restart the application to apply the new version."),
                 QStringLiteral("اكتمل التثبيت. يرجى إعادة تشغيل التطبيق لتطبيق الإصدار الجديد."));
        t.insert(QStringLiteral("Please wait while the update packages are prepared and installed."),
                 QStringLiteral("يرجى الانتظار ريثما يتم تجهيز حزم التحديث وتثبيتها."));
        // Four values in a fixed meaning: new version, its build, the user's version, the user's
        // build. With 2.1, 300, 2.0 and 280 the English reads "(2.1 Build 300) is available.
        // You're on V 2.0 (Build 280)." The Arabic keeps all four numbers attached to the same
        // meanings.
        t.insert(QStringLiteral("A new version of Tovaro (%1 Build %2) is available. You're on V %3 (Build %4)."),
                 QStringLiteral("يتوفر إصدار جديد من Tovaro (%1 إصدار %2). أنت تستخدم الإصدار %3 (بناء %4)."));
        // The form without a build number for the new version, and the placeholders are numbered
        // afresh. Here %2 is the user's own version, where in the entry above it is the new build.
        // Copying a value from one to the other would put the figures in the wrong places.
        t.insert(QStringLiteral("A new version of Tovaro (%1) is available. You're on V %2 (Build %3)."),
                 QStringLiteral("يتوفر إصدار جديد من Tovaro (%1). أنت تستخدم الإصدار %2 (بناء %3)."));
        // The bracketed word tells the user that the progress shown with this step is an estimate.
        // Three steps carry it and "Finalizing installation…" doesn't, so the Arabic leaves it out
        // there as well.
        t.insert(QStringLiteral("Preparing installation files… (estimated)"),
                 QStringLiteral("جارٍ تجهيز ملفات التثبيت… (تقديري)"));
        t.insert(QStringLiteral("Extracting update packages… (estimated)"),
                 QStringLiteral("جارٍ فك حزم التحديث… (تقديري)"));
        t.insert(QStringLiteral("Verifying integrity… (estimated)"),
                 QStringLiteral("جارٍ التحقق من السلامة… (تقديري)"));
        t.insert(QStringLiteral("Finalizing installation…"), QStringLiteral("جارٍ إنهاء التثبيت…"));
        t.insert(QStringLiteral("Restart Now"), QStringLiteral("إعادة التشغيل الآن"));
        t.insert(QStringLiteral("Empty Playlist"), QStringLiteral("قائمة تشغيل فارغة"));
        t.insert(QStringLiteral("No videos were found in this playlist."),
                 QStringLiteral("لم يُعثر على فيديوهات في قائمة التشغيل هذه."));
        t.insert(QStringLiteral("Link Refresh Timed Out"), QStringLiteral("انتهت مهلة تحديث الرابط"));
        t.insert(QStringLiteral("No new download link was received in time. Please try again."),
                 QStringLiteral("لم يصل رابط تحميل جديد في الوقت المحدد. يرجى المحاولة مرة أخرى."));
        // "Nothing Selected" and the later "Nothing selected" differ by one capital and have
        // different translations. This one is general, while the other says that no file was
        // selected, which suits the torrent texts around it. A case change in the source would
        // silently switch between them.
        t.insert(QStringLiteral("Nothing Selected"), QStringLiteral("لم يتم تحديد شيء"));
        t.insert(QStringLiteral("Select at least one video to download."),
                 QStringLiteral("اختر فيديو واحداً على الأقل لتحميله."));
        t.insert(QStringLiteral("Time Left: "), QStringLiteral("الوقت المتبقي: "));
        t.insert(QStringLiteral("Torrent"), QStringLiteral("تورنت"));
        t.insert(QStringLiteral("Torrent Details"), QStringLiteral("تفاصيل التورنت"));
        t.insert(QStringLiteral("Torrent File Content"), QStringLiteral("محتوى ملف التورنت"));
        // This has the form of a Qt file dialog filter: a description and then the pattern in
        // brackets. Qt takes the pattern from the translated string, so "(*.torrent)" has to stay
        // as it is, with plain brackets, star and dot. Changing it would alter which files the
        // dialog lists.
        t.insert(QStringLiteral("Torrent Files (*.torrent)"), QStringLiteral("ملفات التورنت (*.torrent)"));
        t.insert(QStringLiteral("Torrent Files List"), QStringLiteral("قائمة ملفات التورنت"));
        t.insert(QStringLiteral("Torrent Properties"), QStringLiteral("خصائص التورنت"));
        t.insert(QStringLiteral("Torrent Upload Limit"), QStringLiteral("حد رفع التورنت"));
        t.insert(QStringLiteral("Total Downloaded"), QStringLiteral("إجمالي المحمّل"));
        t.insert(QStringLiteral("Total Size: "), QStringLiteral("الحجم الإجمالي: "));
        t.insert(QStringLiteral("Nothing selected"), QStringLiteral("لم يُحدَّد أي ملف"));
        t.insert(QStringLiteral("Trackers Status"), QStringLiteral("حالة المتتبعات"));
        t.insert(QStringLiteral("Trackers:"), QStringLiteral("المتتبعات:"));
        // The last sentence describes the state with the option on: torrents stop seeding as soon
        // as they are complete. "When active" refers to the option and not to a torrent, and the
        // Arabic says "when enabled" to keep that clear.
        t.insert(QStringLiteral("Turn off seeding to save upload bandwidth. When active, torrent downloads "
                                "stop seeding immediately upon completion."),
                 QStringLiteral("أوقف البذر لتوفير عرض نطاق الرفع. عند التفعيل، تتوقف تحميلات التورنت عن "
                                "البذر فور اكتمالها."));
        t.insert(QStringLiteral("UPLOAD SPEED"), QStringLiteral("سرعة الرفع"));
        t.insert(QStringLiteral("URL: "), QStringLiteral("الرابط: "));
        t.insert(QStringLiteral("Unknown"), QStringLiteral("غير معروف"));
        t.insert(QStringLiteral("Unknown Torrent"), QStringLiteral("تورنت غير معروف"));
        t.insert(QStringLiteral("Unknown location"), QStringLiteral("مكان غير معروف"));
        t.insert(QStringLiteral("Unlimited"), QStringLiteral("غير محدود"));
        t.insert(QStringLiteral("Upload Speed"), QStringLiteral("سرعة الرفع"));
        t.insert(QStringLiteral("Use H:MM, e.g. 3:15."), QStringLiteral("استخدم الصيغة H:MM، مثل 3:15."));
        t.insert(QStringLiteral("Videos"), QStringLiteral("الفيديوهات"));
        t.insert(QStringLiteral("When a YouTube playlist link is copied to the clipboard, show a prompt to import it."),
                 QStringLiteral("عند نسخ رابط قائمة تشغيل يوتيوب إلى الحافظة، يظهر اقتراح لاستيرادها."));
        // The language codes and the comma between them stay Latin, since they show what to type.
        // The Arabic comma is another character and would give a misleading example. The
        // left-to-right mark opens the second piece of the value, directly before the dot of
        // ".srt".
        t.insert(QStringLiteral("When a YouTube video finishes, also save subtitle file(s) next to it as "
                                ".srt. Use the language code(s) below, comma-separated (e.g. en, ar)."),
                 QStringLiteral("عند انتهاء تحميل فيديو من يوتيوب، تُحفظ ملفات الترجمة أيضاً بجانبه بصيغة "
                                "\u200E.srt. استخدم رموز اللغات أدناه مفصولة بفواصل (مثل en, ar)."));
        t.insert(QStringLiteral("Yes"), QStringLiteral("نعم"));
        t.insert(QStringLiteral("You will no longer receive automatic playlist import suggestions when "
                                "copying playlist URLs."),
                 QStringLiteral("لن تتلقى بعد الآن اقتراحات استيراد قوائم التشغيل تلقائياً عند نسخ روابطها."));
        // Both texts start in lower case and have no full stop, so they read as parts of a longer
        // message. The page names in brackets repeat the values of "HOME", "QUEUE" and "TORRENT"
        // and have to follow them if a page is renamed. "Listed" and "everywhere" mark the
        // difference in scope.
        t.insert(QStringLiteral("all listed downloads (HOME, QUEUE, and TORRENT)"),
                 QStringLiteral("جميع التحميلات المعروضة في القائمة (الرئيسية وقائمة الانتظار والتورنت)"));
        t.insert(QStringLiteral("all downloads everywhere (HOME, QUEUE, and TORRENT)"),
                 QStringLiteral("جميع التحميلات في كل مكان (الرئيسية وقائمة الانتظار والتورنت)"));
        // Ends in "of", and its Arabic in "من", so the thing being cleared must come next. In the
        // sentence "This action will %1 the selected downloads:" it gives "clear completed items
        // of the selected downloads". "clear error items of" further down is built the same way.
        t.insert(QStringLiteral("clear completed items of"), QStringLiteral("مسح العناصر المكتملة من"));
        t.insert(QStringLiteral("file.bin"), QStringLiteral("file.bin"));
        t.insert(QStringLiteral("files"), QStringLiteral("ملفات"));
        t.insert(QStringLiteral("https://..."), QStringLiteral("https://..."));
        t.insert(QStringLiteral("remove"), QStringLiteral("إزالة"));
        t.insert(QStringLiteral("stop"), QStringLiteral("إيقاف"));
        t.insert(QStringLiteral("unlimited"), QStringLiteral("غير محدود"));
        // The menu texts from here on start with a symbol and two spaces. The value keeps the
        // symbol first in the string; on screen it moves to the right-hand edge where Arabic lines
        // begin, without any change to the order of the characters.
        t.insert(QStringLiteral("↗  Open File"), QStringLiteral("↗  فتح الملف"));
        t.insert(QStringLiteral("⏸  Pause"), QStringLiteral("⏸  إيقاف مؤقت"));
        t.insert(QStringLiteral("⏹  Stop"), QStringLiteral("⏹  إيقاف"));
        t.insert(QStringLiteral("▶  Resume"), QStringLiteral("▶  استئناف"));
        t.insert(QStringLiteral("▶  Start / Resume"), QStringLiteral("▶  بدء / استئناف"));
        t.insert(QStringLiteral("⚙️  Properties"), QStringLiteral("⚙️  الخصائص"));
        t.insert(QStringLiteral("⚡  Set Speed Limit"), QStringLiteral("⚡  تعيين حد السرعة"));
        // The same text as the entry before it plus two spaces and an angle mark that hints at a
        // submenu. That mark is one of the characters Unicode mirrors in right-to-left text, so it
        // points towards the left there without being replaced by its opposite.
        t.insert(QStringLiteral("⚡  Set Speed Limit  ›"), QStringLiteral("⚡  تعيين حد السرعة  ›"));
        t.insert(QStringLiteral("⚡  Speed: "), QStringLiteral("⚡  السرعة: "));
        t.insert(QStringLiteral("❌  Remove from Queue"), QStringLiteral("❌  إزالة من قائمة الانتظار"));
        // The sentence warns that choosing nothing means everything. The Arabic has to keep that,
        // because an empty selection would otherwise be taken to mean that nothing will be
        // affected.
        t.insert(QStringLiteral("💡 Leaving all options unselected will default to target all categories."),
                 QStringLiteral("💡 ترك جميع الخيارات دون تحديد يعني استهداف جميع الفئات افتراضياً."));
        t.insert(QStringLiteral("📁  Open Folder"), QStringLiteral("📁  فتح المجلد"));
        t.insert(QStringLiteral("📊  Show Progress Window"), QStringLiteral("📊  إظهار نافذة التقدم"));
        t.insert(QStringLiteral("📥  Add to Queue"), QStringLiteral("📥  إضافة إلى قائمة الانتظار"));
        t.insert(QStringLiteral("🔁  Redownload"), QStringLiteral("🔁  إعادة التحميل"));
        t.insert(QStringLiteral("🔍  Force Recheck"), QStringLiteral("🔍  فرض إعادة الفحص"));
        t.insert(QStringLiteral("🔗  Copy Magnet/URL"), QStringLiteral("🔗  نسخ الرابط المغناطيسي/الرابط"));
        t.insert(QStringLiteral("🔗  Copy URL"), QStringLiteral("🔗  نسخ الرابط"));
        t.insert(QStringLiteral("🗑  Delete Task"), QStringLiteral("🗑  حذف المهمة"));
        t.insert(QStringLiteral("🗑  Delete Task History"), QStringLiteral("🗑  حذف سجل المهمة"));
        t.insert(QStringLiteral("🗑  Remove Torrent"), QStringLiteral("🗑  إزالة التورنت"));
        // From here come short state words, some in mixed case and some in capitals. The running
        // states use the "جارٍ" form, meaning in progress, and the finished ones an adjective or a
        // past form. A new state needs an entry for every spelling in which it is shown.
        t.insert(QStringLiteral("Queued"), QStringLiteral("في الانتظار"));
        t.insert(QStringLiteral("Preparing"), QStringLiteral("جارٍ التحضير"));
        t.insert(QStringLiteral("Reconnecting"), QStringLiteral("جارٍ إعادة الاتصال"));
        t.insert(QStringLiteral("Resuming"), QStringLiteral("جارٍ الاستئناف"));
        t.insert(QStringLiteral("Merging"), QStringLiteral("جارٍ الدمج"));
        t.insert(QStringLiteral("Merging..."), QStringLiteral("جارٍ الدمج..."));
        t.insert(QStringLiteral("Failed"), QStringLiteral("فشل"));
        t.insert(QStringLiteral("Cancelled"), QStringLiteral("ملغى"));
        t.insert(QStringLiteral("Error"), QStringLiteral("خطأ"));
        t.insert(QStringLiteral("READY"), QStringLiteral("جاهز"));
        t.insert(QStringLiteral("DOWNLOADING"), QStringLiteral("جاري التحميل"));
        t.insert(QStringLiteral("SEEDING"), QStringLiteral("البذر"));
        t.insert(QStringLiteral("COMPLETED"), QStringLiteral("مكتمل"));
        t.insert(QStringLiteral("Dark"), QStringLiteral("داكن"));
        t.insert(QStringLiteral("Light"), QStringLiteral("فاتح"));
        t.insert(QStringLiteral("Theme Preset"), QStringLiteral("السمة الجاهزة"));
        t.insert(QStringLiteral("Classic Theme"), QStringLiteral("السمة الكلاسيكية"));
        t.insert(QStringLiteral("Glass Theme"), QStringLiteral("السمة الزجاجية"));
        t.insert(QStringLiteral("Adapts to system theme"), QStringLiteral("يتكيّف مع سمة النظام"));
        // The captions describe the look of the two themes, so the Arabic renders the sense and
        // isn't word for word. The keys still have to be exact, including the comma and the full
        // stop.
        t.insert(QStringLiteral("Solid flat backgrounds with high contrast and clean, traditional layouts."),
                 QStringLiteral("خلفيات مسطحة مصمتة بتباين عالٍ وتخطيطات تقليدية أنيقة."));
        t.insert(QStringLiteral("Frosted translucent glass layouts overlaying dynamic harmonious gradients."),
                 QStringLiteral("تخطيطات زجاجية شفافة مصقولة فوق تدرجات لونية متناغمة وحيوية."));
        t.insert(QStringLiteral("Glass Style Presets"), QStringLiteral("أنماط الزجاج الجاهزة"));
        t.insert(QStringLiteral("Gemstone Glass Styles"), QStringLiteral("أنماط زجاج الأحجار الكريمة"));
        t.insert(QStringLiteral("Cool Gemstone Gradients"), QStringLiteral("تدرجات الأحجار الكريمة الباردة"));
        t.insert(QStringLiteral("Warm Gemstone Gradients"), QStringLiteral("تدرجات الأحجار الكريمة الدافئة"));
        t.insert(QStringLiteral("Vibrant Gemstone Gradients"),
                 QStringLiteral("تدرجات الأحجار الكريمة الزاهية"));
        t.insert(QStringLiteral("Minimalist Gemstone Gradients"),
                 QStringLiteral("تدرجات الأحجار الكريمة البسيطة"));
        // The names are translated by meaning, stone by stone. Ruby and sapphire share one base
        // word in Arabic, "الياقوت", and are told apart by the colour added after it, so the
        // colour can't be left out as decoration.
        t.insert(QStringLiteral("Crystal Glass"), QStringLiteral("زجاج الكريستال"));
        t.insert(QStringLiteral("Amethyst Glass"), QStringLiteral("زجاج الجمشت"));
        t.insert(QStringLiteral("Sapphire Glass"), QStringLiteral("زجاج الياقوت الأزرق"));
        t.insert(QStringLiteral("Emerald Glass"), QStringLiteral("زجاج الزمرد"));
        t.insert(QStringLiteral("Ruby Glass"), QStringLiteral("زجاج الياقوت الأحمر"));
        t.insert(QStringLiteral("Amber Glass"), QStringLiteral("زجاج الكهرمان"));
        t.insert(QStringLiteral("Aquamarine Glass"), QStringLiteral("زجاج الأكوامارين"));
        t.insert(QStringLiteral("Tanzanite Glass"), QStringLiteral("زجاج التنزانيت"));
        t.insert(QStringLiteral("Lapis Glass"), QStringLiteral("زجاج اللازورد"));
        t.insert(QStringLiteral("Obsidian Glass"), QStringLiteral("زجاج السَّبَج"));
        t.insert(QStringLiteral("Onyx Glass"), QStringLiteral("زجاج الأونيكس"));
        t.insert(QStringLiteral("Sunstone Glass"), QStringLiteral("زجاج حجر الشمس"));
        t.insert(QStringLiteral("Fluorite Glass"), QStringLiteral("زجاج الفلوريت"));
        t.insert(QStringLiteral("Royal Glass"), QStringLiteral("الزجاج الملكي"));
        // The captions that belong with these glass names are keys of their own. Renaming a style
        // here or above therefore doesn't change its caption, and a caption that mentions the old
        // stone has to be edited by hand.
        t.insert(QStringLiteral("Amethyst glass & gold borders"), QStringLiteral("زجاج الجمشت بحواف ذهبية"));
        t.insert(QStringLiteral("Cosmic purple tanzanite glow"),
                 QStringLiteral("توهّج التنزانيت البنفسجي الكوني"));
        t.insert(QStringLiteral("Royal blue lapis lazuli"), QStringLiteral("لازورد أزرق ملكي"));
        t.insert(QStringLiteral("Deep crimson ruby glow"), QStringLiteral("توهّج ياقوتي قرمزي عميق"));
        t.insert(QStringLiteral("Rich vivid green woods"), QStringLiteral("غابات خضراء زاهية غنية"));
        t.insert(QStringLiteral("Cool glacial ice currents"), QStringLiteral("تيارات جليدية باردة"));
        t.insert(QStringLiteral("Warm amber sunset twilight"), QStringLiteral("غسق الغروب الكهرماني الدافئ"));
        t.insert(QStringLiteral("Liquid gold dusk flow"), QStringLiteral("انسياب ذهبي سائل عند الغسق"));
        t.insert(QStringLiteral("Matte carbon onyx flow"), QStringLiteral("انسياب أونيكس كربوني مطفأ"));
        t.insert(QStringLiteral("Deep dark frosted paneling"), QStringLiteral("ألواح مصقولة داكنة عميقة"));
        t.insert(QStringLiteral("Terracotta & teal dunes"),
                 QStringLiteral("كثبان بلون التراكوتا والأزرق المخضر"));
        t.insert(QStringLiteral("Subtle amethyst-tinted glass"),
                 QStringLiteral("زجاج بلمسة خفيفة من الجمشت"));
        t.insert(QStringLiteral("Subtle navy-tinted glass"), QStringLiteral("زجاج بلمسة خفيفة من الكحلي"));
        // This name is a proper name with no meaning to translate, so the value spells its sound
        // in Arabic letters. "Nordic Frost" has a meaning and is translated.
        t.insert(QStringLiteral("Catppuccin Glass"), QStringLiteral("زجاج كاتبوتشين"));
        t.insert(QStringLiteral("Nordic Frost"), QStringLiteral("صقيع الشمال"));
        t.insert(QStringLiteral("Soothing pastel lavender flow"),
                 QStringLiteral("انسياب خزامى باستيلي هادئ"));
        t.insert(QStringLiteral("Earthy slate & cool frost blue"),
                 QStringLiteral("أردوازي ترابي وأزرق صقيعي بارد"));
        // "Start Time" and the earlier "Start time" differ by one capital and share a value. Both
        // stay, because one belongs to a text in title case and the other to one in sentence case,
        // and the lookup tells them apart.
        t.insert(QStringLiteral("Start Time"), QStringLiteral("وقت البدء"));
        t.insert(QStringLiteral("Set the daily start time for the auto-start schedule."),
                 QStringLiteral("حدّد وقت البدء اليومي لجدول البدء التلقائي."));
        t.insert(QStringLiteral("After Queue Completion"), QStringLiteral("بعد اكتمال قائمة الانتظار"));
        t.insert(QStringLiteral("Choose action to perform when queue finishes."),
                 QStringLiteral("اختر الإجراء الذي يُنفَّذ عند انتهاء قائمة الانتظار."));
        t.insert(QStringLiteral("Quit Application"), QStringLiteral("إنهاء التطبيق"));
        // Shutting down, sleeping and hibernating each have a distinct Arabic term, "إيقاف
        // التشغيل", "السكون" and "الإسبات". The countdown texts "Shutting down in", "Sleeping in"
        // and "Hibernating in" use the same three, so the choice and the later warning name the
        // same action.
        t.insert(QStringLiteral("Shutdown PC"), QStringLiteral("إيقاف تشغيل الكمبيوتر"));
        t.insert(QStringLiteral("Sleep PC"), QStringLiteral("وضع الكمبيوتر في السكون"));
        t.insert(QStringLiteral("Hibernate PC"), QStringLiteral("إسبات الكمبيوتر"));
        t.insert(QStringLiteral("Select a torrent job from the left panel to monitor active seeds, DHT "
                                "networking, UPnP configurations, and sequential stream toggle."),
                 QStringLiteral("اختر مهمة تورنت من اللوحة الجانبية لمتابعة البذور النشطة وشبكة DHT "
                                "وإعدادات UPnP ومفتاح التحميل المتسلسل."));
        t.insert(QStringLiteral("Allow quality fallback"), QStringLiteral("السماح بالتبديل إلى جودة أخرى"));
        t.insert(QStringLiteral("Download subtitles"), QStringLiteral("تحميل الترجمات"));
        t.insert(QStringLiteral("Auto-detect playlists"), QStringLiteral("اكتشاف قوائم التشغيل تلقائياً"));
        t.insert(QStringLiteral("Enable torrent support"), QStringLiteral("تفعيل دعم التورنت"));
        t.insert(QStringLiteral("Limit torrent upload speed"), QStringLiteral("تحديد سرعة رفع التورنت"));
        t.insert(QStringLiteral("Boost seeding upload speed"),
                 QStringLiteral("تعزيز سرعة الرفع أثناء البذر"));
        t.insert(QStringLiteral("Disable seeding after completion"),
                 QStringLiteral("تعطيل البذر بعد الاكتمال"));
        t.insert(QStringLiteral("Download in sequential order"), QStringLiteral("التحميل بترتيب متسلسل"));
        t.insert(QStringLiteral("Run at startup"), QStringLiteral("التشغيل عند بدء النظام"));
        t.insert(QStringLiteral("Minimize"), QStringLiteral("تصغير"));
        t.insert(QStringLiteral("Maximize"), QStringLiteral("تكبير"));
        t.insert(QStringLiteral("Clear Error Downloads"), QStringLiteral("مسح التحميلات الفاشلة"));
        t.insert(QStringLiteral("clear error items of"), QStringLiteral("مسح عناصر الخطأ من"));
        t.insert(QStringLiteral("Current page"), QStringLiteral("الصفحة الحالية"));
        t.insert(QStringLiteral("Pause download"), QStringLiteral("إيقاف التحميل مؤقتاً"));
        t.insert(QStringLiteral("Resume download"), QStringLiteral("استئناف التحميل"));
        t.insert(QStringLiteral("Remove speed limit"), QStringLiteral("إزالة حد السرعة"));
        t.insert(QStringLiteral("Open file"), QStringLiteral("فتح الملف"));
        t.insert(QStringLiteral("Show download details"), QStringLiteral("إظهار تفاصيل التحميل"));
        t.insert(QStringLiteral("Open containing folder"), QStringLiteral("فتح المجلد الحاوي"));
        t.insert(QStringLiteral("Delete download"), QStringLiteral("حذف التحميل"));
        t.insert(QStringLiteral("Heads up"), QStringLiteral("تنبيه"));
        t.insert(QStringLiteral("Download list not saved"), QStringLiteral("لم تُحفظ قائمة التحميلات"));
        // %1 takes a whole sentence with its own full stop, which is why nothing but a space
        // follows it. With "The disk is full; free some space." the notice reads as three
        // sentences. In Arabic the last one refers back to the list with a feminine form, so it
        // must still follow a mention of the list.
        t.insert(QStringLiteral("The download list cannot be saved. %1 It is saved as soon as it can be written."),
                 QStringLiteral("لا يمكن حفظ قائمة التحميلات. %1 ستُحفظ فور إمكان الكتابة فيها."));
        // The key mixes an apostrophe into its words twice, as "isn't" and "you're"-style
        // contractions are written with the straight character. A typographic apostrophe in the
        // source text would look nicer and miss this entry.
        t.insert(QStringLiteral("This link looks like a web page, not a file. If the download isn't what "
                                "you expected, open the link in your browser."),
                 QStringLiteral("يبدو أن هذا الرابط صفحة ويب وليس ملفاً. إذا لم يكن التحميل كما توقعت، "
                                "فافتح الرابط في متصفحك."));
        t.insert(QStringLiteral("Enable Card Outlines"), QStringLiteral("تفعيل حدود البطاقات"));
        t.insert(QStringLiteral("Classic Outline Colors"), QStringLiteral("ألوان الحدود الكلاسيكية"));
        t.insert(QStringLiteral("Custom Color (HEX):"), QStringLiteral("لون مخصص (HEX):"));
        t.insert(QStringLiteral("Default Blue"), QStringLiteral("الأزرق الافتراضي"));
        t.insert(QStringLiteral("Glacial Blue"), QStringLiteral("أزرق جليدي"));
        t.insert(QStringLiteral("Lavender"), QStringLiteral("خزامى"));
        t.insert(QStringLiteral("Teal"), QStringLiteral("أزرق مخضر"));
        t.insert(QStringLiteral("Green"), QStringLiteral("أخضر"));
        t.insert(QStringLiteral("Gold"), QStringLiteral("ذهبي"));
        t.insert(QStringLiteral("Orange"), QStringLiteral("برتقالي"));
        t.insert(QStringLiteral("Ruby"), QStringLiteral("ياقوتي"));
        t.insert(QStringLiteral("Onyx"), QStringLiteral("أونيكس"));
        t.insert(QStringLiteral("Sunstone"), QStringLiteral("حجر الشمس"));
        t.insert(QStringLiteral("Close Progress Window"), QStringLiteral("إغلاق نافذة التقدم"));
        t.insert(QStringLiteral("Show Tovaro"), QStringLiteral("إظهار مدير التحميل توفارو"));
        t.insert(QStringLiteral("ETA: "), QStringLiteral("الوقت المتوقع: "));
        t.insert(QStringLiteral("Progress: "), QStringLiteral("التقدم: "));
        t.insert(QStringLiteral("Browser integration unavailable"),
                 QStringLiteral("التكامل مع المتصفح غير متاح"));
        // The port number is fixed text in the key and the value. If the program moves to another
        // port, the English message changes and this entry stops matching. A second message about
        // the same port, with different closing advice, follows further down and needs the same
        // edit.
        t.insert(QStringLiteral("Port 17832 is already in use, so the browser extension can't reach the "
                                "app. Another copy may still be running — close it and restart Tovaro."),
                 QStringLiteral("المنفذ 17832 مستخدم بالفعل، لذا لا تستطيع إضافة المتصفح الوصول إلى "
                                "التطبيق. ربما لا تزال نسخة أخرى قيد التشغيل — أغلقها ثم أعد تشغيل Tovaro."));
        t.insert(QStringLiteral("Back to Auto Mode"), QStringLiteral("العودة إلى الوضع التلقائي"));
        t.insert(QStringLiteral("Browser Integration Unavailable"),
                 QStringLiteral("التكامل مع المتصفح غير متاح"));
        t.insert(QStringLiteral("Download URLs (One per line)"),
                 QStringLiteral("روابط التحميل (رابط في كل سطر)"));
        // The second half tells the user what to do next: the download resumes after a click in
        // the browser, not by itself. Dropping that half from the value would leave the user
        // waiting for something that needs an action.
        t.insert(QStringLiteral("Download page opened in browser. Click download there to resume automatically."),
                 QStringLiteral("فُتحت صفحة التحميل في المتصفح. انقر على زر التحميل هناك ليُستأنف التحميل تلقائياً."));
        t.insert(QStringLiteral("Downloads Added"), QStringLiteral("تمت إضافة التحميلات"));
        // %1 is the number of downloads and %2 the name of the last one. With 4 and "a.zip" the
        // English is "4 downloads completed, the last: a.zip". The name goes at the very end in
        // Arabic too, where a Latin file name disturbs the reading order of the sentence least.
        t.insert(QStringLiteral("%1 downloads completed, the last: %2"),
                 QStringLiteral("اكتمل %1 من التحميلات، آخرها: %2"));
        t.insert(QStringLiteral("From:"), QStringLiteral("من:"));
        t.insert(QStringLiteral("Multiple Links"), QStringLiteral("روابط متعددة"));
        t.insert(QStringLiteral("Ok"), QStringLiteral("حسناً"));
        t.insert(QStringLiteral("Or paste link manually"), QStringLiteral("أو الصق الرابط يدوياً"));
        t.insert(QStringLiteral("Paste new URL here..."), QStringLiteral("الصق الرابط الجديد هنا..."));
        t.insert(QStringLiteral("Paste the new URL below to resume download:"),
                 QStringLiteral("الصق الرابط الجديد أدناه لاستئناف التحميل:"));
        t.insert(QStringLiteral("Port 17832 is already in use, so the browser extension can't reach the "
                                "app. Please close any other copy of Tovaro and restart."),
                 QStringLiteral("المنفذ 17832 مستخدم بالفعل، لذا لا تستطيع إضافة المتصفح الوصول إلى "
                                "التطبيق. يرجى إغلاق أي نسخة أخرى من Tovaro ثم إعادة التشغيل."));
        t.insert(QStringLiteral("Always download to this folder"),
                 QStringLiteral("التحميل دائماً إلى هذا المجلد"));
        t.insert(QStringLiteral("App Icon"), QStringLiteral("أيقونة التطبيق"));
        t.insert(QStringLiteral("Auto"), QStringLiteral("تلقائي"));
        // The key has curved quotation marks around Auto and the value uses guillemets. The quoted
        // words are the values of "Auto", "Light" and "Dark" in this table and must stay equal to
        // them, because the sentence tells the user which of those choices to pick.
        t.insert(QStringLiteral("“Auto” follows the macOS light/dark appearance. Choose Light or Dark to "
                                "force the Dock icon."),
                 QStringLiteral("يتبع خيار «تلقائي» مظهر macOS الفاتح/الداكن. اختر «فاتح» أو «داكن» لفرض "
                                "أيقونة شريط Dock."));
        t.insert(QStringLiteral("To improve video downloads and link interception, turn on the browser "
                                "extension. The Safari extension is already included with the app — just enable it."),
                 QStringLiteral("لتحسين تحميل الفيديوهات والتقاط الروابط، فعّل إضافة المتصفح. إضافة Safari "
                                "مضمّنة بالفعل في التطبيق — ما عليك سوى تفعيلها."));
        t.insert(QStringLiteral("Safari"), QStringLiteral("Safari"));
        t.insert(QStringLiteral("Enable in Safari"), QStringLiteral("التفعيل في Safari"));
        t.insert(QStringLiteral("Safari extension enabled ✓"), QStringLiteral("إضافة Safari مفعّلة ✓"));
        t.insert(QStringLiteral("Refresh Download URL"), QStringLiteral("تحديث رابط التحميل"));
        t.insert(QStringLiteral("Single Link"), QStringLiteral("رابط واحد"));
        t.insert(QStringLiteral("Successfully added %1 download links."),
                 QStringLiteral("تمت إضافة %1 من روابط التحميل بنجاح."));
        t.insert(QStringLiteral("To:"), QStringLiteral("إلى:"));
        t.insert(QStringLiteral("Waiting for the new download link..."),
                 QStringLiteral("في انتظار رابط التحميل الجديد..."));
        t.insert(QStringLiteral("🔄  Refresh URL"), QStringLiteral("🔄  تحديث الرابط"));
        t.insert(QStringLiteral("Tovaro closed unexpectedly"), QStringLiteral("أُغلق Tovaro بشكل غير متوقع"));
        // The text tells the user what a report contains: version, operating system and the last
        // log. The Arabic repeats the same list and the statement after it. When what is sent
        // changes, the English and this value have to change together, as consent is given on
        // these words.
        t.insert(QStringLiteral("Sorry about that. Sending a quick report (version, OS and the last log) "
                                "helps get it fixed. No personal data is included."),
                 QStringLiteral("نعتذر عن ذلك. إرسال تقرير سريع (الإصدار ونظام التشغيل وآخر سجل) يساعد في "
                                "إصلاح المشكلة. لا يتضمن التقرير أي بيانات شخصية."));
        t.insert(QStringLiteral("Not now"), QStringLiteral("ليس الآن"));
        t.insert(QStringLiteral("Send report"), QStringLiteral("إرسال التقرير"));
        t.insert(QStringLiteral("Queue finished"), QStringLiteral("انتهت قائمة الانتظار"));
        // Neither this nor the other two countdown openings ends in a space, and "seconds" doesn't
        // begin with one, so whoever lays out the number between them provides the gaps. The
        // Arabic word for seconds is the singular used after larger counts.
        t.insert(QStringLiteral("Shutting down in"), QStringLiteral("إيقاف التشغيل خلال"));
        t.insert(QStringLiteral("Sleeping in"), QStringLiteral("السكون خلال"));
        t.insert(QStringLiteral("Hibernating in"), QStringLiteral("الإسبات خلال"));
        t.insert(QStringLiteral("seconds"), QStringLiteral("ثانية"));
        // The quoted «إلغاء» is the value of "Cancel". This message runs against a countdown, so
        // the name of the button has to be the one the user sees at that moment.
        t.insert(QStringLiteral("Press Cancel to keep your computer on."),
                 QStringLiteral("اضغط «إلغاء» لإبقاء الكمبيوتر قيد التشغيل."));
        // The queue completion toast's window title.
        t.insert(QStringLiteral("Queue Notification"), QStringLiteral("إشعار قائمة الانتظار"));
        t.insert(QStringLiteral("Update Now"), QStringLiteral("التحديث الآن"));
        t.insert(QStringLiteral("Check for updates"), QStringLiteral("التحقق من التحديثات"));
        t.insert(QStringLiteral("Checking…"), QStringLiteral("جارٍ التحقق…"));
        t.insert(QStringLiteral("Sending…"), QStringLiteral("جارٍ الإرسال…"));
        t.insert(QStringLiteral("Send feedback"), QStringLiteral("إرسال ملاحظات"));
        t.insert(QStringLiteral("Tovaro - ADD DOWNLOAD"), QStringLiteral("Tovaro - إضافة تنزيل"));
        // The folder name stays in Latin letters because it is the real name on disk. The
        // backslashes only protect the quotation marks in the source; the key itself contains
        // plain straight quotes.
        t.insert(QStringLiteral("4️⃣ Select the \"extension\" folder inside the program installation "
                                "directory to install!"),
                 QStringLiteral("4️⃣ اختر المجلد \"extension\" داخل مجلد تثبيت البرنامج لإتمام التثبيت!"));
        // The quoted button is the value of "Add URL" with a plus sign in front. The plus is part
        // of this sentence only, as the "Add URL" entry has none.
        t.insert(QStringLiteral("Click \"+ Add URL\" to start a new download, or copy a link to your clipboard."),
                 QStringLiteral("انقر «+ إضافة رابط» لبدء تحميل جديد، أو انسخ رابطاً إلى الحافظة."));

        // The update download's and installation's failure texts.
        t.insert(QStringLiteral("Couldn't prepare the update."), QStringLiteral("تعذّر تجهيز التحديث."));
        t.insert(QStringLiteral("Couldn't start the update."), QStringLiteral("تعذّر بدء التحديث."));
        t.insert(QStringLiteral("No download link."), QStringLiteral("لا يوجد رابط تحميل."));
        t.insert(QStringLiteral("Couldn't create a temporary file."), QStringLiteral("تعذّر إنشاء ملف مؤقت."));
        // A failure while opening the partly downloaded file again, as opposed to creating one in
        // the entry before. The Arabic names the purpose, resuming the download, so that the two
        // failures can be told apart in a user's report.
        t.insert(QStringLiteral("Couldn't reopen the temporary file for resume."),
                 QStringLiteral("تعذّر إعادة فتح الملف المؤقت لاستئناف التحميل."));
        t.insert(QStringLiteral("Download failed. Please try again."),
                 QStringLiteral("فشل التحميل. يرجى المحاولة مرة أخرى."));
        // These two aren't the same failure. Here the check itself couldn't be carried out; in the
        // next entry it ran and the SHA256 value didn't match. The Arabic keeps the difference
        // with "could not verify" against "verification failed".
        t.insert(QStringLiteral("Failed to verify update file integrity."),
                 QStringLiteral("تعذّر التحقق من سلامة ملف التحديث."));
        t.insert(QStringLiteral("Integrity verification failed (SHA256 mismatch)."),
                 QStringLiteral("فشل التحقق من السلامة (عدم تطابق SHA256)."));
        t.insert(QStringLiteral("No update file found."), QStringLiteral("لم يُعثر على ملف التحديث."));

        // The queue page's row buttons.
        t.insert(QStringLiteral("Move Up"), QStringLiteral("نقل للأعلى"));
        // Down and up refer to the place in the list, which is the same in a right-to-left layout,
        // so the words need no swapping. "Remove from Queue" has a second key with a cross and two
        // spaces in front, used for a label with an icon.
        t.insert(QStringLiteral("Move Down"), QStringLiteral("نقل للأسفل"));
        t.insert(QStringLiteral("Remove from Queue"), QStringLiteral("إزالة من قائمة الانتظار"));

        // The torrent import dialog's names for a torrent file that is not ready yet.
        t.insert(QStringLiteral("Preparing torrent file..."), QStringLiteral("جارٍ تجهيز ملف التورنت..."));
        t.insert(QStringLiteral("Waiting for download completion..."), QStringLiteral("بانتظار اكتمال التحميل..."));

        // Torrent files that arrive as downloads.
        t.insert(QStringLiteral("Torrent Import Failed"), QStringLiteral("فشل استيراد التورنت"));
        // Ends in a colon because the reason follows. The reasons listed below are complete
        // sentences with their own full stops and are looked up separately, then placed after this
        // line.
        t.insert(QStringLiteral("Failed to validate downloaded torrent file:"),
                 QStringLiteral("تعذّر التحقق من ملف التورنت الذي تم تنزيله:"));
        t.insert(QStringLiteral("File does not have .torrent extension."),
                 QStringLiteral("امتداد الملف ليس .torrent."));
        t.insert(QStringLiteral("File does not exist on disk."), QStringLiteral("الملف غير موجود على القرص."));
        t.insert(QStringLiteral("File is empty (0 bytes)."), QStringLiteral("الملف فارغ (0 بايت)."));
        t.insert(QStringLiteral("File is locked or cannot be opened for reading."),
                 QStringLiteral("الملف مقفل أو لا يمكن فتحه للقراءة."));
        // Bencode marks a dictionary with the letter d, and a torrent file is one dictionary, so
        // its first byte must be that letter. The value therefore keeps the Latin 'd' in its
        // quotes; an Arabic letter there would make the message untrue.
        t.insert(QStringLiteral("Invalid torrent bencode structure (does not start with 'd')."),
                 QStringLiteral("بنية bencode غير صالحة للتورنت (لا تبدأ بالحرف 'd')."));
        t.insert(QStringLiteral("The downloaded file appears to be an HTML webpage, not a torrent file. Check if the "
                                "download link requires login or has expired."),
                 QStringLiteral("يبدو أن الملف الذي تم تنزيله صفحة ويب HTML وليس ملف تورنت. تحقق مما إذا كان رابط "
                                "التنزيل يتطلب تسجيل الدخول أو انتهت صلاحيته."));
        // The bracket names the cause, a file too large to be parsed, and the last sentence only
        // says that it may be corrupt. Keep that uncertainty in the Arabic.
        t.insert(QStringLiteral("Failed to parse torrent metadata (file too large). The file may be corrupt."),
                 QStringLiteral("تعذّر تحليل بيانات التورنت (الملف كبير جداً). قد يكون الملف تالفاً."));
        t.insert(QStringLiteral("Missing or invalid info dictionary hash."),
                 QStringLiteral("تجزئة قاموس المعلومات مفقودة أو غير صالحة."));
        t.insert(QStringLiteral("Torrent Intercepted"), QStringLiteral("تم التقاط تورنت"));
        t.insert(QStringLiteral("Downloading torrent file in the background..."),
                 QStringLiteral("جارٍ تنزيل ملف التورنت في الخلفية..."));

        // The download list's own notices: a list that cannot be opened, one of a newer version, a quit
        // that would lose rows waiting for room, and a start that cannot make its lock.
        t.insert(QStringLiteral("A folder is in its place, not a database file."),
                 QStringLiteral("يوجد مكانها مجلد وليس ملف قاعدة بيانات."));
        // The key ends with its own full stop after %2, so the reason goes in without one. With
        // "/data" and "permission denied" it reads "The folder /data cannot be written: permission
        // denied." The next entry has the same shape and differs in saying that the folder can't
        // be created.
        t.insert(QStringLiteral("The folder %1 cannot be written: %2."),
                 QStringLiteral("لا يمكن الكتابة في المجلد %1: %2."));
        t.insert(QStringLiteral("The folder %1 cannot be created: %2."),
                 QStringLiteral("لا يمكن إنشاء المجلد %1: %2."));
        t.insert(QStringLiteral("Another part of the program holds it."),
                 QStringLiteral("جزء آخر من البرنامج يستخدمها."));
        // In these reasons "It" is the download list or its database, which are feminine in
        // Arabic, hence the ending "ها" in each value. They are made to stand after a sentence
        // that names the list. Used about something masculine, such as a file, they would be
        // ungrammatical.
        t.insert(QStringLiteral("It could not be opened."),
                 QStringLiteral("تعذّر فتحها."));
        // No full stop follows %1 here, unlike in the folder messages. The text filled in has to
        // bring its own if the sentence is to be closed before more text follows. Adding one to
        // the value alone would make the Arabic end differently from the English.
        t.insert(QStringLiteral("It could not be opened: %1"),
                 QStringLiteral("تعذّر فتحها: %1"));
        t.insert(QStringLiteral("It could not be read: %1"),
                 QStringLiteral("تعذّرت قراءتها: %1"));
        // Two forms of the same state, with a cause and without. The one with %1 carries a full
        // stop after it, so the cause is inserted bare. If no cause is known, the next entry is
        // the one to use; an empty %1 here would leave a colon with nothing behind it.
        t.insert(QStringLiteral("It can only be read: %1."),
                 QStringLiteral("لا يمكن إلا قراءتها: %1."));
        t.insert(QStringLiteral("It can only be read."),
                 QStringLiteral("لا يمكن إلا قراءتها."));
        t.insert(QStringLiteral("It cannot be written: %1"),
                 QStringLiteral("لا يمكن الكتابة فيها: %1"));
        t.insert(QStringLiteral("The file %1 cannot be written: %2."),
                 QStringLiteral("لا يمكن الكتابة في الملف %1: %2."));
        // A reason and an instruction in one sentence, joined by a semicolon. The value uses the
        // Arabic semicolon, a different character, while the key has the plain one. As a complete
        // sentence it can be put into a larger message, for example as %1 of "The download list
        // cannot be saved. %1 ...".
        t.insert(QStringLiteral("The disk is full; free some space."),
                 QStringLiteral("القرص ممتلئ؛ أفرغ بعض المساحة."));
        t.insert(QStringLiteral("The download list is not open."),
                 QStringLiteral("قائمة التحميلات غير مفتوحة."));
        t.insert(QStringLiteral("Its tables could not be made ready: %1"),
                 QStringLiteral("تعذّر تجهيز جداولها: %1"));
        // The damage messages separate what couldn't be done next: setting the damaged list aside,
        // copying its backup, using the backup, or setting aside a backup that is damaged too.
        // Each leads to a different place to look, so don't merge the Arabic values even though
        // they begin alike.
        t.insert(QStringLiteral("It is damaged and cannot be set aside."),
                 QStringLiteral("إنها تالفة ولا يمكن نقلها جانباً."));
        t.insert(QStringLiteral("It is damaged, and its backup %1 cannot be copied."),
                 QStringLiteral("إنها تالفة، ولا يمكن نسخ نسختها الاحتياطية %1."));
        // %1 is the backup and %2 the reason it can't be used. This is the one of the backup
        // messages without a full stop at the end, because the reason closes the sentence. Both
        // the list and its backup are feminine in Arabic, so the backup is named again and not
        // left to a pronoun.
        t.insert(QStringLiteral("It is damaged, and its backup %1 cannot be used: %2"),
                 QStringLiteral("إنها تالفة، ولا يمكن استخدام نسختها الاحتياطية %1: %2"));
        t.insert(QStringLiteral("It is damaged, and its damaged backup %1 cannot be set aside."),
                 QStringLiteral("إنها تالفة، ولا يمكن نقل نسختها الاحتياطية التالفة %1 جانباً."));
        t.insert(QStringLiteral("It was written by a newer version of Tovaro."),
                 QStringLiteral("كتبها إصدار أحدث من Tovaro."));
        // The first half equals the entry before it without the full stop. That changes nothing in
        // a lookup, which compares whole strings, but a new wording for "newer version" should go
        // into both.
        t.insert(QStringLiteral("It was written by a newer version of Tovaro and cannot be set aside."),
                 QStringLiteral("كتبها إصدار أحدث من Tovaro ولا يمكن نقلها جانباً."));
        t.insert(QStringLiteral("Tovaro cannot start"),
                 QStringLiteral("لا يمكن تشغيل Tovaro"));
        // Written and used are different failures: one says that nothing can be stored in the
        // folder, the other that it can't serve at all. The sentence repeats the window title
        // "Tovaro cannot start" so that it is still complete where no title is shown.
        t.insert(QStringLiteral("Tovaro cannot start: the folder %1 cannot be written: %2."),
                 QStringLiteral("لا يمكن تشغيل Tovaro: لا يمكن الكتابة في المجلد %1: %2."));
        t.insert(QStringLiteral("Tovaro cannot start: the folder %1 cannot be used: %2."),
                 QStringLiteral("لا يمكن تشغيل Tovaro: لا يمكن استخدام المجلد %1: %2."));
        t.insert(QStringLiteral("Tovaro did not answer"),
                 QStringLiteral("لم يستجب Tovaro"));
        // The first of six messages: three things that may be handed to the running program (its
        // window, one link, several links), each in a final form and in a pending one. The three
        // here say that it did not happen. A new case needs both forms, or the wrong certainty is
        // shown.
        t.insert(QStringLiteral("Tovaro is already running for this user and did not answer; its window was not brought forward."),
                 QStringLiteral("يعمل Tovaro بالفعل لهذا المستخدم ولم يستجب؛ لم تُعرض نافذته في المقدمة."));
        t.insert(QStringLiteral("Tovaro is already running for this user and did not answer; the link was not handed over."),
                 QStringLiteral("يعمل Tovaro بالفعل لهذا المستخدم ولم يستجب؛ لم يُسلَّم الرابط إليه."));
        // For several links, with their number in %1. The one-link message above has no
        // placeholder at all, so the caller must choose the text before filling it; QString::arg
        // on a text without a placeholder leaves it unchanged and prints a warning.
        t.insert(QStringLiteral("Tovaro is already running for this user and did not answer; %1 links were not handed over."),
                 QStringLiteral("يعمل Tovaro بالفعل لهذا المستخدم ولم يستجب؛ لم تُسلَّم إليه %1 روابط."));
        // The pending form of the window message. It says "has not answered yet" and leaves the
        // outcome open, where the earlier one states a failure. The Arabic marks this with "بعد",
        // yet, and with "إن استجاب لاحقاً", if it answers later; both are needed for the meaning.
        t.insert(QStringLiteral("Tovaro is already running for this user and has not answered yet; its window comes forward if it answers later."),
                 QStringLiteral("يعمل Tovaro بالفعل لهذا المستخدم ولم يستجب بعد؛ ستظهر نافذته في المقدمة إن استجاب لاحقاً."));
        t.insert(QStringLiteral("Tovaro is already running for this user and has not answered yet; the link was passed to it and may still arrive if it answers later."),
                 QStringLiteral("يعمل Tovaro بالفعل لهذا المستخدم ولم يستجب بعد؛ أُرسل الرابط إليه وقد يصل إن استجاب لاحقاً."));
        // Says that the links were passed on and may still arrive. The user must not read it as a
        // failure and send them again, nor as a success, so the value keeps "قد", may. The number
        // is again %1, as in the final form.
        t.insert(QStringLiteral("Tovaro is already running for this user and has not answered yet; %1 links were passed to it and may still arrive if it answers later."),
                 QStringLiteral("يعمل Tovaro بالفعل لهذا المستخدم ولم يستجب بعد؛ أُرسلت إليه %1 روابط وقد تصل إن استجاب لاحقاً."));
        t.insert(QStringLiteral("Download List From a Newer Version"),
                 QStringLiteral("قائمة تحميلات من إصدار أحدث"));
        // %1 names the file. The message offers two ways out, quitting to use the newer version or
        // starting a new list, and says that the old file is kept in the second case. The button
        // "Start a New List" just below uses the same words in Arabic.
        t.insert(QStringLiteral("The download list %1 was written by a newer version of Tovaro. This version leaves it unchanged: quit and use the newer version, or start a new list (the file is kept aside)."),
                 QStringLiteral("كتب إصدار أحدث من Tovaro قائمة التحميلات %1. هذا الإصدار لا يغيّرها: أغلق البرنامج واستخدم الإصدار الأحدث، أو ابدأ قائمة جديدة (يُحفظ الملف جانباً)."));
        t.insert(QStringLiteral("Start a New List"),
                 QStringLiteral("بدء قائمة جديدة"));
        t.insert(QStringLiteral("Quit"),
                 QStringLiteral("إنهاء"));
        t.insert(QStringLiteral("Download List Cannot Be Opened"),
                 QStringLiteral("تعذّر فتح قائمة التحميلات"));
        // %1 is the list and %2 a full sentence between two others. With "/data/list" and "Another
        // part of the program holds it." the reason stands on its own and the warning about this
        // session follows. A reason without a final full stop would run into that warning.
        t.insert(QStringLiteral("The download list %1 cannot be opened. %2 Downloads of this session will not be kept in the list after Tovaro quits."),
                 QStringLiteral("تعذّر فتح قائمة التحميلات %1. %2 لن تبقى تحميلات هذه الجلسة في القائمة بعد إغلاق Tovaro."));
        t.insert(QStringLiteral("Continue Anyway"),
                 QStringLiteral("المتابعة على أي حال"));
        // Title case here, and an earlier "Download list not saved" in sentence case with
        // different Arabic. That one says the list was not saved; this one describes it as
        // unsaved, which fits the question about quitting. They are separate texts for separate
        // occasions.
        t.insert(QStringLiteral("Download List Not Saved"),
                 QStringLiteral("قائمة التحميلات غير محفوظة"));
        // %1 is the reason as a full sentence and %2 the number of entries. With "The disk is
        // full; free some space." and 3, the text goes on "3 entries of the download list are not
        // saved yet". Both placeholders must be filled, in that order of meaning, before it is
        // shown.
        t.insert(QStringLiteral("%1 %2 entries of the download list are not saved yet and are lost if Tovaro quits now. Try again, or quit anyway."),
                 QStringLiteral("%1 لم يُحفظ بعد %2 من عناصر قائمة التحميلات وستضيع إذا أُغلق Tovaro الآن. حاول مجدداً، أو أنهِ البرنامج على أي حال."));
        // The form for exactly one entry has the reason as its only placeholder, because the
        // number is written as a word. Code that fills in two values must use the other text. The
        // Arabic verbs change to the masculine singular here, which is why one value couldn't
        // serve both cases.
        t.insert(QStringLiteral("%1 One entry of the download list is not saved yet and is lost if Tovaro quits now. Try again, or quit anyway."),
                 QStringLiteral("%1 لم يُحفظ بعد عنصر واحد من قائمة التحميلات وسيضيع إذا أُغلق Tovaro الآن. حاول مجدداً، أو أنهِ البرنامج على أي حال."));
        // The added words, "على أي حال", are what tell this button apart from the plain "Quit".
        // They remind the user that something will be lost, and "Continue Anyway" uses the same
        // phrase for the same purpose.
        t.insert(QStringLiteral("Quit Anyway"),
                 QStringLiteral("الإنهاء على أي حال"));
        t.insert(QStringLiteral("Try Again"),
                 QStringLiteral("المحاولة مجدداً"));

        // Why a download stopped, as its row and its progress window tell it.
        t.insert(QStringLiteral("Not enough disk space"),
                 QStringLiteral("لا توجد مساحة كافية على القرص"));
        // Tells the user that the program stopped the download and that resuming is the way to try
        // again. "Resume" is described by its Arabic verb and not quoted as a button, so it
        // needn't match a label exactly.
        t.insert(QStringLiteral("Download stalled and was stopped automatically. Resume to retry."),
                 QStringLiteral("توقف التحميل عن التقدم فأُوقف تلقائياً. استأنفه للمحاولة مجدداً."));
        // The two link messages both ask for a refresh but promise different things. This one
        // continues from where the download stopped; the next one downloads the real file, because
        // what came back was a web page. Keep "من حيث توقف" out of the second.
        t.insert(QStringLiteral("The download link may have changed. Refresh it to continue from where it stopped."),
                 QStringLiteral("ربما تغيّر رابط التحميل. حدّثه لمتابعة التحميل من حيث توقف."));
        t.insert(QStringLiteral("This link returned a web page, not the file. Refresh the link to download the real file."),
                 QStringLiteral("أعاد هذا الرابط صفحة ويب لا الملف. حدّث الرابط لتحميل الملف الحقيقي."));
        // The escape is the long dash, so this key equals a source text in which the dash is typed
        // as a character; the spelling in the source file makes no difference to the lookup. A
        // hyphen would. The value states both causes as possible, not as known.
        t.insert(QStringLiteral("Could not fetch torrent metadata \u2014 the magnet may be dead or have no seeders. Resume to retry."),
                 QStringLiteral("تعذّر جلب بيانات التورنت \u2014 ربما الرابط المغناطيسي معطّل أو بلا مصادر. استأنفه للمحاولة مجدداً."));

        // The add-download window's multiple-links placeholder: only its first line is
        // translated, the example links stay as they are.
        const QString hint = QStringView(kMultiLinkHint).toString();
        // indexOf finds the first line break and mid keeps everything from there on, the break
        // included. For "One per line:\nA\nB" the value becomes the Arabic line followed by
        // "\nA\nB". The constant therefore has to contain a line break: without one indexOf gives
        // -1, mid returns the whole text, and the English would follow the Arabic. The key is the
        // full constant, so editing the example links needs no change here.
        t.insert(hint, QStringLiteral("الصق رابطاً واحداً لكل سطر:") + hint.mid(hint.indexOf(u'\n')));
        return t;
    }();
    // The reference stays valid until the statics are destroyed at program exit, so callers can
    // keep it and needn't copy the hash. Being const, it offers no way to change an entry, and
    // lookups from several threads at once need no lock.
    return table;
}
