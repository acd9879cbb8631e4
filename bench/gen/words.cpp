#include "bench/gen/words.h"

#include <algorithm>
#include <sstream>

namespace gen {
namespace {

constexpr std::string_view k_english =
    "the of and to a in is for that with on as be it by this are from or you can your an will not at which if all "
    "when each file page pages project folder language languages source translation text guide example command "
    "option setting value name path run build output input change update cache server client request stream error "
    "warning line code block list table link image heading section title version release install configure plugin "
    "theme module function type field key entry record time size first last next new old same other more only also "
    "then into after before without about how what where must should may need make read write keep find show call "
    "return create delete remove add set get start stop open close load save match ignore hidden tree walk scan state "
    "store format bytes simple quick full basic advanced note tip step result task job worker network address port "
    "variable shell progress local remote global large small short long whole part case problem answer access owner "
    "review editor author content layout style menu search index home overview usage";

constexpr std::string_view k_chinese =
    "文档 翻译 项目 配置 文件 用户 系统 服务 数据 版本 更新 安装 使用 运行 命令 参数 示例 说明 功能 支持 默认 设置 "
    "目录 路径 内容 格式 输出 输入 错误 信息 处理 方法 接口 模块 页面 链接 标题 段落 列表 代码 测试 构建 发布 环境 "
    "变量 缓存 请求 响应 网络 客户端 插件 主题 语言 工具 脚本 选项 字段 类型 对象 字符串 函数 返回 调用 创建 删除 "
    "修改 查看 检查 需要 可以 如果 然后 因为 所以 但是 我们 这个 一个 所有 每个 其他 相关 基本 高级 快速 简单 "
    "重要 注意 提示 警告 开始 结束 步骤 操作 管理 权限 账户 安全 性能 问题 方案 结果 时间 大小 名称 描述 参考 指南 "
    "教程 概述 术语 规则 匹配 忽略 隐藏 扫描 状态 存储 编码 进度 本地 远程 审核 编辑 结构 布局 样式 导航 菜单 搜索";

constexpr std::string_view k_chinese_glue = "的 的 的 了 和 与 在 将 对 从 为 把 中";

constexpr std::string_view k_japanese =
    "ドキュメント 翻訳 プロジェクト 設定 ファイル ユーザー システム サービス データ バージョン 更新 インストール 使用 "
    "実行 コマンド 引数 例 説明 機能 サポート デフォルト ディレクトリ パス 内容 形式 出力 入力 エラー 情報 処理 方法 "
    "モジュール ページ リンク 見出し 段落 リスト コード テスト ビルド リリース 環境 変数 キャッシュ リクエスト "
    "レスポンス ネットワーク サーバー クライアント プラグイン テーマ 言語 ツール スクリプト オプション フィールド 型 "
    "文字列 関数 作成 削除 変更 確認 必要 場合 最初 すべて 関連 基本 簡単 新しい 古い 重要 注意 ヒント 警告 開始 "
    "終了 手順 操作 管理 権限 アカウント 性能 問題 解決 原因 結果 時間 サイズ 名前 詳細 参照 ガイド 入門 概要 用語 "
    "規則 一致 無視 フォルダー スキャン 状態 保存 進捗 現在 ローカル リモート 公開 レビュー 構造 スタイル メニュー "
    "検索";

constexpr std::string_view k_japanese_particles = "は が を に で と の から まで も";
constexpr std::string_view k_japanese_ends =
    "します できます です してください されます になります があります が必要です";

std::vector<std::string> split(std::string_view list) {
  std::vector<std::string> out;
  std::istringstream in{std::string(list)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Words that look alike in any other language: syllables from a seed of
// the code, so that every code has words of its own.
std::vector<std::string> pseudo_words(std::string_view code) {
  static const std::vector<std::string> consonants = {"b", "d", "f", "g", "k", "l", "m",  "n",
                                                      "p", "r", "s", "t", "v", "z", "sh", "tr"};
  static const std::vector<std::string> vowels = {"a", "e", "i", "o", "u", "ä", "é", "ö"};
  std::uint64_t seed = 0;
  for (unsigned char c : code) seed = seed * 131 + c;
  Rng rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < 300; ++i) {
    std::string w;
    for (int s = rng.between(1, 4); s > 0; --s) w += rng.pick(consonants) + rng.pick(vowels);
    if (rng.chance(0.3)) w += rng.pick(consonants);
    out.push_back(w);
  }
  return out;
}

}  // namespace

const std::vector<std::string>& identifiers() {
  static const auto ids = [] {
    std::vector<std::string> out;
    for (const auto& w : split(k_english)) {
      if (w.size() > 2) out.push_back(w);
    }
    return out;
  }();
  return ids;
}

Words::Words(std::string_view code) {
  if (code == "en" || code.starts_with("en-")) {
    words_ = split(k_english);
  } else if (code.starts_with("zh")) {
    kind_ = Kind::Chinese;
    words_per_phrase_ = 0.85;
    words_ = split(k_chinese);
    glue_ = split(k_chinese_glue);
  } else if (code == "ja") {
    kind_ = Kind::Japanese;
    words_per_phrase_ = 0.55;
    words_ = split(k_japanese);
    glue_ = split(k_japanese_particles);
    ends_ = split(k_japanese_ends);
  } else {
    words_ = pseudo_words(code);
  }
}

int Words::count(Rng& rng, int lo, int hi) const {
  return std::max(1, static_cast<int>(rng.between(lo, hi) * words_per_phrase_ + 0.5));
}

const std::string& Words::word(Rng& rng) const {
  // The square of a uniform number favours the front of the list.
  const double u = rng.unit();
  return words_[static_cast<std::size_t>(u * u * static_cast<double>(words_.size()))];
}

std::string Words::phrase(Rng& rng, int words) const {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i > 0) {
      if (kind_ == Kind::Spaced) {
        out += ' ';
      } else if (kind_ == Kind::Japanese || rng.chance(0.35)) {
        out += rng.pick(glue_);
      }
    }
    out += word(rng);
  }
  return out;
}

std::string Words::sentence(Rng& rng, bool inline_markup) const {
  const std::string comma = kind_ == Kind::Spaced ? ", " : "、";
  std::string out;
  for (int part = rng.between(1, 3); part > 0; --part) {
    if (!out.empty()) out += kind_ == Kind::Spaced && rng.chance(0.6) ? " " : comma;
    std::string p = phrase(rng, count(rng, 3, 7));
    if (inline_markup && rng.chance(0.2)) {
      const std::string& id = rng.pick(identifiers());
      const double r = rng.unit();
      p = r < 0.45 ? p + " `" + id + "`" : r < 0.75 ? "**" + p + "**" : "[" + p + "](" + id + ".md)";
    }
    out += p;
  }
  if (kind_ == Kind::Japanese) out += rng.pick(ends_);
  if (kind_ == Kind::Spaced && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  out += kind_ == Kind::Spaced ? "." : "。";
  return out;
}

std::string Words::title(Rng& rng) const {
  std::string t = phrase(rng, count(rng, 2, 5));
  if (kind_ == Kind::Spaced && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
  return t;
}

std::string Words::paragraph(Rng& rng, int sentences) const {
  std::string out;
  for (int i = 0; i < sentences; ++i) {
    if (i > 0 && kind_ == Kind::Spaced) out += ' ';
    out += sentence(rng);
  }
  return out;
}

}  // namespace gen
