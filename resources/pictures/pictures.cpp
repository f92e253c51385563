#include "resources/pictures/pictures.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE declares a function at global scope, so it cannot sit inside a namespace.
static void InitPictureResources() {
  Q_INIT_RESOURCE(pictures);
}

namespace corvane::pictures {

void InitPictures() {
  InitPictureResources();
}

QString PicturePath(std::string_view alias) {
  return QStringLiteral(":/pictures/") +
         QString::fromUtf8(alias.data(), static_cast<qsizetype>(alias.size()));
}

}  // namespace corvane::pictures
