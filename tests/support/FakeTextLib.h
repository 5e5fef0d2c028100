// A UI-text provider for tests: texts by key, a switch that makes it report a lock
// time-out, and a record of the language chains it was asked. InstalledTextLib
// installs one for a scope (its language 2052) and restores English afterwards.
#pragma once

#include "base/qvMls.h"

#include <map>
#include <memory>
#include <vector>

class FakeTextLib final : public IMultiLangSupport {
 public:
  TMlsFindResult FindText(std::span<const std::uint32_t> ALcids, int ATmid,
                          QString& AText) override {
    chains.emplace_back(ALcids.begin(), ALcids.end());
    if (busy) return TMlsFindResult::Busy;
    for (std::uint32_t lcid : ALcids) {
      const auto it = texts.find(qvMlsDef::CombTextId(lcid, ATmid));
      if (it != texts.end()) {
        AText = it->second;
        return TMlsFindResult::Found;
      }
    }
    return TMlsFindResult::Missing;
  }
  std::uint32_t GetLCID() const override { return lcid; }
  std::int16_t GetCharSet() const override { return 134; }
  QString GetRvaLangName() const override { return QStringLiteral("Chinese"); }

  void Put(std::uint32_t ALcid, int ATmid, const QString& AText) {
    texts[qvMlsDef::CombTextId(ALcid, ATmid)] = AText;
  }

  std::map<std::int32_t, QString> texts;
  std::vector<std::vector<std::uint32_t>> chains;
  std::uint32_t lcid = 2052;
  bool busy = false;
};

class InstalledTextLib {
 public:
  InstalledTextLib() : lib(std::make_shared<FakeTextLib>()) { qvMls::SetMlsInst(lib); }
  ~InstalledTextLib() {
    qvMls::SetMlsInst(nullptr);
    qvMls::SetCurrLcid(1033);
  }
  InstalledTextLib(const InstalledTextLib&) = delete;
  InstalledTextLib& operator=(const InstalledTextLib&) = delete;
  std::shared_ptr<FakeTextLib> lib;
};
