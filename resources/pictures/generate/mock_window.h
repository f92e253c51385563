#pragma once

#include <QString>

namespace corvane::pictures {

// Composes the main window's pictures from `folder` at their places, with the window's texts in
// its fonts, for three pages (notes, update, result), and writes "<prefix>-<page>.png". A preview
// for judging the skin; the real window is built elsewhere.
bool WriteMockWindow(const QString& folder, const QString& prefix);

}  // namespace corvane::pictures
