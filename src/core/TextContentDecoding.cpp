#include "TextContentDecoding.h"

#include "encodings/TextDecoders.h"

#include <QList>

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <memory>

namespace {

// Below this the detector only guesses (a short text gives every single-byte
// set a similar low score): every candidate that decodes the bytes ties.
constexpr int weakConfidence = 30;

struct ByteOrderMark
{
    QByteArrayView mark;
    const char *charset;
};

// UTF-32's little-endian mark begins with UTF-16's: the longer one first.
const ByteOrderMark byteOrderMarks[] = {
    {QByteArrayView("\xFF\xFE\x00\x00", 4), "UTF-32LE"}, {QByteArrayView("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
    {QByteArrayView("\xEF\xBB\xBF", 3), "UTF-8"},        {QByteArrayView("\xFF\xFE", 2), "UTF-16LE"},
    {QByteArrayView("\xFE\xFF", 2), "UTF-16BE"},
};

// The usual legacy code page of a language (ISO 639 code), for locales
// whose codeset is UTF-8.
struct LanguageCharset
{
    const char *language;
    const char *charset;
};

const LanguageCharset languageCharsets[] = {
    {"ja", "Shift_JIS"},    {"ko", "EUC-KR"},       {"zh", "GB18030"},      {"ru", "windows-1251"},
    {"uk", "windows-1251"}, {"be", "windows-1251"}, {"bg", "windows-1251"}, {"mk", "windows-1251"},
    {"sr", "windows-1251"}, {"pl", "windows-1250"}, {"cs", "windows-1250"}, {"sk", "windows-1250"},
    {"hu", "windows-1250"}, {"sl", "windows-1250"}, {"hr", "windows-1250"}, {"bs", "windows-1250"},
    {"ro", "windows-1250"}, {"el", "windows-1253"}, {"tr", "windows-1254"}, {"he", "windows-1255"},
    {"ar", "windows-1256"}, {"fa", "windows-1256"}, {"lt", "windows-1257"}, {"lv", "windows-1257"},
    {"et", "windows-1257"}, {"vi", "windows-1258"}, {"th", "windows-874"},
};

struct TextConverterCloser
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};

// ICU's own name for a character set, so that aliases ("SJIS",
// "Shift_JIS") compare equal; empty for one ICU does not know.
QByteArray canonicalCharsetName(const QByteArray &charset)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, TextConverterCloser> converter(ucnv_open(charset.constData(), &status));
    if (U_FAILURE(status))
        return {};
    const char *name = ucnv_getName(converter.get(), &status);
    return U_SUCCESS(status) ? QByteArray(name) : QByteArray();
}

struct TextAnswer
{
    QByteArray charset;
    int confidence = 0;
};

struct TextDetectorCloser
{
    void operator()(UCharsetDetector *detector) const { ucsdet_close(detector); }
};

// The detector's answers, most confident first.
QList<TextAnswer> textDetectorAnswers(QByteArrayView bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCharsetDetector, TextDetectorCloser> detector(ucsdet_open(&status));
    ucsdet_setText(detector.get(), bytes.data(), int32_t(std::min<qsizetype>(bytes.size(), INT32_MAX)), &status);
    int32_t count = 0;
    const UCharsetMatch **matches = ucsdet_detectAll(detector.get(), &count, &status);
    QList<TextAnswer> answers;
    for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
        const char *name = ucsdet_getName(matches[i], &status);
        const int confidence = ucsdet_getConfidence(matches[i], &status);
        if (U_SUCCESS(status))
            answers.append({QByteArray(name), confidence});
    }
    return answers;
}

bool isUtf8Name(QByteArrayView codeset)
{
    return codeset.compare("UTF-8", Qt::CaseInsensitive) == 0 || codeset.compare("utf8", Qt::CaseInsensitive) == 0;
}

} // namespace

namespace KLVUtils {

QByteArray localeTextCharset()
{
    // The program sets its own character type to UTF-8 at start; the
    // person's locale is still the environment's.
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const QByteArray locale = qgetenv(variable);
        if (!locale.isEmpty())
            return textCharsetOfLocale(locale);
    }
    return textCharsetOfLocale("C");
}

QByteArray textCharsetOfLocale(QByteArrayView locale)
{
    // language[_territory][.codeset][@modifier]
    const qsizetype at = locale.indexOf('@');
    const QByteArrayView modifier = at < 0 ? QByteArrayView() : locale.sliced(at + 1);
    const QByteArrayView withoutModifier = at < 0 ? locale : locale.first(at);
    const qsizetype dot = withoutModifier.indexOf('.');
    const QByteArrayView codeset = dot < 0 ? QByteArrayView() : withoutModifier.sliced(dot + 1);
    const QByteArrayView name = dot < 0 ? withoutModifier : withoutModifier.first(dot);
    if (!codeset.isEmpty() && !isUtf8Name(codeset))
        return codeset.toByteArray();
    if (codeset.isEmpty() && modifier == "euro")
        return QByteArrayLiteral("ISO-8859-15");
    const qsizetype underscore = name.indexOf('_');
    const QByteArrayView language = underscore < 0 ? name : name.first(underscore);
    const QByteArrayView territory = underscore < 0 ? QByteArrayView() : name.sliced(underscore + 1);
    if (language == "zh" && (territory == "TW" || territory == "HK" || territory == "MO"))
        return QByteArrayLiteral("Big5");
    for (const LanguageCharset &entry : languageCharsets) {
        if (language == entry.language)
            return entry.charset;
    }
    return QByteArrayLiteral("windows-1252");
}

std::optional<QString> decodeTextContent(QByteArrayView bytes, const QByteArray &localeCharset)
{
    for (const ByteOrderMark &byteOrderMark : byteOrderMarks) {
        if (bytes.startsWith(byteOrderMark.mark))
            return decodeWithIcu(byteOrderMark.charset, bytes.sliced(byteOrderMark.mark.size()));
    }
    if (std::optional<QString> text = decodeWithIcu("UTF-8", bytes))
        return text;

    const QByteArray localeName = canonicalCharsetName(localeCharset);
    std::optional<TextAnswer> best;
    std::optional<QString> bestText;
    for (const TextAnswer &answer : textDetectorAnswers(bytes)) {
        if (best && answer.confidence < best->confidence)
            break;
        std::optional<QString> text = decodeWithIcu(answer.charset.constData(), bytes);
        if (!text)
            continue;
        // Among answers of equal confidence the locale's wins.
        if (!best || (!localeName.isEmpty() && canonicalCharsetName(answer.charset) == localeName)) {
            best = answer;
            bestText = std::move(text);
        }
    }
    if (best && best->confidence >= weakConfidence)
        return bestText;
    // Only guesses: the locale's character set, when it fits the bytes.
    if (std::optional<QString> text = decodeWithIcu(localeCharset.constData(), bytes))
        return text;
    return bestText;
}

} // namespace KLVUtils
