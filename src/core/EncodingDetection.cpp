#include "EncodingDetection.h"

#include "encodings/TextDecoders.h"

#include <QStringEncoder>

#include <unicode/ucsdet.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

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
// The OEM code pages that DOS and Windows systems write unflagged ZIP names
// in, for each Windows page the detector knows. Western European first: it
// is what a name of no plausible letters is read in, as unzip reads them.
constexpr DosPage oemPages[] {
    {"ibm-850", "windows-1252", "ISO-8859-1"}, {"ibm-437", "windows-1252", "ISO-8859-1"},
    {"ibm-852", "windows-1250", "ISO-8859-2"}, dosCyrillic,
    {"ibm-737", "windows-1253", "ISO-8859-7"}, {"ibm-857", "windows-1254", "ISO-8859-9"},
    {"ibm-862", "windows-1255", "ISO-8859-8"}, {"ibm-720", "windows-1256", "ISO-8859-6"},
};

struct DosAnswer
{
    Answer answer;
    int plausibleLetters = 0;
};

// How many characters beyond ASCII read as letters where a name would have
// them: a capital right after a small letter, a symbol, or a letter of
// another script than the ASCII letters beside it is what a wrong page makes
// of another page's letters.
int plausibleLetters(const QString &text)
{
    const auto asciiLetterAt = [&text](qsizetype i) {
        return i >= 0 && i < text.size() && text.at(i).unicode() < 0x80 && text.at(i).isLetter();
    };
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80)
            continue;
        const bool afterSmallLetter = i > 0 && text.at(i - 1).isLower();
        const bool amidLatin = c.script() != QChar::Script_Latin && (asciiLetterAt(i - 1) || asciiLetterAt(i + 1));
        if (c.isLetter() && !(c.isUpper() && afterSmallLetter) && !amidLatin)
            ++count;
    }
    return count;
}

// The page's answer for the sample: nothing when the page cannot hold the
// sample's bytes, or (unless `silentDetector` takes a page the detector says
// nothing of, at no confidence) when the detector does not know the text.
std::optional<DosAnswer> dosPageAnswer(const DosPage &page, const QByteArray &sample, bool silentDetector = false)
{
    const std::optional<QString> text = decodeWithIcu(page.dos, sample);
    if (!text)
        return std::nullopt;
    const DosAnswer unknown {{QByteArray(page.dos), 0}, plausibleLetters(*text)};
    QStringEncoder toWindows(page.windows);
    const QByteArray moved = toWindows.encode(*text);
    if (toWindows.hasError())
        return silentDetector ? std::optional(unknown) : std::nullopt;
    for (const Answer &answer : detectorAnswers(moved)) {
        if (answer.charset == page.windows || answer.charset == page.iso)
            return DosAnswer {{QByteArray(page.dos), answer.confidence}, plausibleLetters(*text)};
    }
    return silentDetector ? std::optional(unknown) : std::nullopt;
}

// The OEM page that reads the names as the most letters (the detector's
// confidence, then the pages' order, decides between equals).
std::optional<DosAnswer> likeliestOemPage(const QByteArray &sample)
{
    std::optional<DosAnswer> likeliest;
    for (const DosPage &page : oemPages) {
        const std::optional<DosAnswer> oem = dosPageAnswer(page, sample, true);
        if (oem
            && (!likeliest || oem->plausibleLetters > likeliest->plausibleLetters
                || (oem->plausibleLetters == likeliest->plausibleLetters
                    && oem->answer.confidence > likeliest->answer.confidence)))
            likeliest = oem;
    }
    return likeliest;
}

// The double-byte page a Far East Windows system writes names in, as its
// OEM page. Its names read as two signs or more on average: a DOS name with
// an accented letter or two makes a lone sign of such a page. The detector's
// confident pages come first, GB 18030 first among them; when the detector
// is unsure, GB 18030 (the most common by far) is taken if it reads the
// names as more letters than the likeliest single-byte OEM page does.
std::optional<QByteArray> farEastOemPage(const QByteArray &sample, int oemLetters)
{
    const auto readsAsFarEastNames = [&sample, oemLetters](const QByteArray &charset, bool confident) {
        const std::optional<QString> text = decodeWithIcu(charset.constData(), sample);
        if (!text)
            return false;
        const qsizetype names = text->split(u'\n', Qt::SkipEmptyParts).size();
        const qsizetype signs =
            std::count_if(text->cbegin(), text->cend(), [](QChar c) { return c.unicode() >= 0x80; });
        return signs >= 2 * names && (confident || plausibleLetters(*text) > oemLetters);
    };
    constexpr std::array<std::string_view, 4> farEastPages {"GB18030", "Shift_JIS", "Big5", "EUC-KR"};
    QList<Answer> answers = detectorAnswers(sample);
    std::stable_partition(answers.begin(), answers.end(),
                          [](const Answer &answer) { return answer.charset == "GB18030"; });
    for (const Answer &answer : std::as_const(answers)) {
        if (answer.confidence >= confidentAnswer
            && std::find(farEastPages.cbegin(), farEastPages.cend(), answer.charset.toStdString())
                != farEastPages.cend()
            && readsAsFarEastNames(answer.charset, true))
            return answer.charset;
    }
    if (readsAsFarEastNames("GB18030", false))
        return QByteArray("GB18030");
    return std::nullopt;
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

    // A DOS or Windows maker wrote its names in its OEM page, never in a
    // Windows page.
    if (oemMaker) {
        const std::optional<DosAnswer> oem = likeliestOemPage(sample);
        if (std::optional<QByteArray> farEast = farEastOemPage(sample, oem ? oem->plausibleLetters : 0))
            return farEast;
        return oem ? std::optional(oem->answer.charset) : std::nullopt;
    }
    QList<Answer> answers = detectorAnswers(sample);
    if (const std::optional<DosAnswer> oem = dosPageAnswer(dosCyrillic, sample))
        answers.append(oem->answer);
    std::stable_sort(answers.begin(), answers.end(),
                     [](const Answer &a, const Answer &b) { return a.confidence > b.confidence; });
    // GB 18030 first among the confident answers: Chinese names are the most
    // common legacy names by far.
    std::stable_partition(answers.begin(), answers.end(),
                          [](const Answer &answer) { return answer.charset == "GB18030"; });
    // The texts are joined by line feeds, which end a character in every
    // candidate: the sample decodes exactly when each text does.
    for (const Answer &answer : std::as_const(answers)) {
        if (answer.confidence >= confidentAnswer && decodeWithIcu(answer.charset.constData(), sample))
            return answer.charset;
    }
    return std::nullopt;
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
