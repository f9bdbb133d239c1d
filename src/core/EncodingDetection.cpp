#include "EncodingDetection.h"

#include "encodings/TextDecoders.h"

#include <QStringEncoder>

#include <unicode/ucsdet.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace {

// The detector gives 10 to every character set that can merely hold the
// bytes; an answer below this has too little behind it to be taken.
constexpr int confidentAnswer = 25;
// Enough text for any answer; a listing of many thousands of names is not
// read whole.
constexpr qsizetype sampleLimit = 64 * 1024;

struct Answer
{
    QByteArray charset;
    int confidence = 0;
};

bool isUtf8(QByteArrayView bytes)
{
    const auto *text = reinterpret_cast<const uint8_t *>(bytes.data());
    const int32_t length = int32_t(std::min<qsizetype>(bytes.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        UChar32 character = 0;
        U8_NEXT(text, i, length, character);
        if (character < 0)
            return false;
    }
    return true;
}

struct DetectorCloser
{
    void operator()(UCharsetDetector *detector) const { ucsdet_close(detector); }
};

// The detector's answers for the sample, most confident first. Wide
// encodings and the EBCDIC pages cannot be names with ASCII in them.
QList<Answer> detectorAnswers(const QByteArray &sample)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    ucsdet_setText(detector.get(), sample.constData(), int32_t(sample.size()), &status);
    int32_t count = 0;
    const UCharsetMatch **matches = ucsdet_detectAll(detector.get(), &count, &status);
    QList<Answer> answers;
    if (U_FAILURE(status))
        return answers;
    for (int32_t i = 0; i < count; ++i) {
        const QByteArray name(ucsdet_getName(matches[i], &status));
        const int confidence = ucsdet_getConfidence(matches[i], &status);
        if (U_FAILURE(status))
            break;
        if (!name.startsWith("UTF-") && !name.startsWith("IBM42"))
            answers.append({name, confidence});
    }
    return answers;
}

// A DOS code page holds the letters of a Windows code page at other places:
// moved to those, text gets the detector's confidence for the Windows page
// (or the ISO page that shares its letters), which stands for the DOS one's.
// The detector knows no DOS page itself.
struct DosPage
{
    const char *dos;
    const char *windows;
    const char *iso;
};

constexpr DosPage dosCyrillic {"ibm-866", "windows-1251", "ISO-8859-5"};
// The OEM code pages that Western, Central European and Russian DOS and
// Windows systems write unflagged ZIP names in.
constexpr DosPage oemPages[] {
    {"ibm-437", "windows-1252", "ISO-8859-1"},
    {"ibm-850", "windows-1252", "ISO-8859-1"},
    {"ibm-852", "windows-1250", "ISO-8859-2"},
    dosCyrillic,
};

struct DosAnswer
{
    Answer answer;
    int plausibleLetters = 0;
};

// How many characters beyond ASCII read as letters where a name would have
// them: a capital right after a small letter, or a symbol, is what a wrong
// page makes of another page's letters.
int plausibleLetters(const QString &text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80)
            continue;
        const bool afterSmallLetter = i > 0 && text.at(i - 1).isLower();
        if (c.isLetter() && !(c.isUpper() && afterSmallLetter))
            ++count;
    }
    return count;
}

std::optional<DosAnswer> dosPageAnswer(const DosPage &page, const QByteArray &sample)
{
    const std::optional<QString> text = decodeWithIcu(page.dos, sample);
    if (!text)
        return std::nullopt;
    QStringEncoder toWindows(page.windows);
    const QByteArray moved = toWindows.encode(*text);
    if (toWindows.hasError())
        return std::nullopt;
    for (const Answer &answer : detectorAnswers(moved)) {
        if (answer.charset == page.windows || answer.charset == page.iso)
            return DosAnswer {{QByteArray(page.dos), answer.confidence}, plausibleLetters(*text)};
    }
    return std::nullopt;
}

// A page of one byte a character: the DOS pages, and the Windows and ISO
// ones the detector knows.
bool isSingleBytePage(const QByteArray &charset)
{
    return charset.startsWith("ISO-8859") || charset.startsWith("windows-") || charset.startsWith("KOI8")
        || charset.startsWith("ibm-");
}

} // namespace

namespace KLVUtils {

std::optional<QByteArray> detectCharset(const QList<QByteArrayView> &texts, bool oemMaker)
{
    QByteArray sample;
    for (const QByteArrayView text : texts) {
        if (sample.size() >= sampleLimit)
            break;
        if (!isUtf8(text))
            sample.append(text).append('\n');
    }
    if (sample.isEmpty())
        return std::nullopt;

    QList<Answer> answers = detectorAnswers(sample);
    // The OEM page that reads the names as the most letters.
    std::optional<DosAnswer> likeliestOem;
    if (oemMaker) {
        for (const DosPage &page : oemPages) {
            const std::optional<DosAnswer> oem = dosPageAnswer(page, sample);
            if (!oem)
                continue;
            answers.append(oem->answer);
            if (!likeliestOem || oem->plausibleLetters > likeliestOem->plausibleLetters
                || (oem->plausibleLetters == likeliestOem->plausibleLetters
                    && oem->answer.confidence > likeliestOem->answer.confidence))
                likeliestOem = oem;
        }
    } else if (const std::optional<DosAnswer> oem = dosPageAnswer(dosCyrillic, sample)) {
        answers.append(oem->answer);
    }
    std::stable_sort(answers.begin(), answers.end(),
                     [](const Answer &a, const Answer &b) { return a.confidence > b.confidence; });
    // GB 18030 first among the confident answers: Chinese names are the most
    // common legacy names by far.
    std::stable_partition(answers.begin(), answers.end(),
                          [](const Answer &answer) { return answer.charset == "GB18030"; });
    // The texts are joined by line feeds, which end a character in every
    // candidate: the sample decodes exactly when each text does.
    std::optional<QByteArray> confident;
    for (const Answer &answer : std::as_const(answers)) {
        if (answer.confidence >= confidentAnswer && decodeWithIcu(answer.charset.constData(), sample)) {
            confident = answer.charset;
            break;
        }
    }
    // A DOS or Windows maker writes single-byte names in its OEM page (some
    // tools in the Windows page, which the detector knows): the OEM page
    // unless the detector's page reads them as more letters. Names are
    // short: an OEM page is taken even when the detector is sure of none.
    if (!likeliestOem || likeliestOem->plausibleLetters == 0 || (confident && !isSingleBytePage(*confident)))
        return confident;
    if (confident
        && plausibleLetters(decodeWithIcu(confident->constData(), sample).value_or(QString()))
            > likeliestOem->plausibleLetters)
        return confident;
    return likeliestOem->answer.charset;
}

std::optional<QString> decodeName(QByteArrayView bytes, const std::optional<KLVEncoding> &encoding,
                                  const std::optional<QByteArray> &detectedCharset)
{
    if (encoding)
        return decodeText(*encoding, bytes);
    if (std::optional<QString> text = decodeText(KLVEncoding::utf_8, bytes))
        return text;
    if (detectedCharset) {
        if (std::optional<QString> text = decodeWithIcu(detectedCharset->constData(), bytes))
            return text;
    }
    // Names written by Chinese Windows archivers.
    return decodeText(KLVEncoding::gb18030, bytes);
}

std::optional<QString> detectEncoding(QByteArrayView bytes, std::optional<KLVEncoding> encoding)
{
    if (encoding || isUtf8(bytes))
        return decodeName(bytes, encoding, std::nullopt);
    return decodeName(bytes, std::nullopt, detectCharset({bytes}));
}

} // namespace KLVUtils
