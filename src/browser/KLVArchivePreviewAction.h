#pragma once

#include <optional>

// What a menu item does with the prepared entries; the "Open" item carries
// `open`.
enum class KLVArchivePreviewAction : int { open = 0, open_with = 1, services = 2 };

// The case of a raw value; nothing outside 0 to 2.
inline std::optional<KLVArchivePreviewAction> previewActionFromRawValue(int rawValue)
{
    if (rawValue < 0 || rawValue > 2)
        return std::nullopt;
    return KLVArchivePreviewAction(rawValue);
}
