// The notes page of the main window, one entry per line, as the window must show them.
#pragma once

#include <array>

namespace pages_test {

inline constexpr std::array<const char*, 9> kNotes{
    "(1) ソフトウェア更新中に本ツールを終了しないでください。",
    "(2) ソフトウェア更新中にK46TNをパソコンから取り外さないでください。",
    "(3) ソフトウェア更新中に、パソコンの再起動、休止モード、スリープモード、",
    "    電源オフをしないでください。",
    "(4) ソフトウェア更新中は他のソフトウェアを起動しないでください。",
    "(5) 接続先設定の情報は、あらかじめ控えておいてください。",
    "(6) ソフトウェアの更新に約10～20分程度かかります。あらかじめご了承ください。",
    "(7) ソフトウェアの更新に失敗した場合、K46TNを再度パソコンに接続し、最初",
    "    から実行してください。",
};

}  // namespace pages_test
