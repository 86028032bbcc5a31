#include "door/drop_ini.h"

#include <memory>

namespace door {

namespace {

// The text without the DelChar characters at its start, or at its end.
std::string_view CutLeft(std::string_view S, char DelChar) {
  std::size_t i = 0;
  while (i < S.size() && S[i] == DelChar)
    ++i;
  return S.substr(i);
}

std::string_view CutRight(std::string_view S, char DelChar) {
  std::size_t n = S.size();
  while (n > 0 && S[n - 1] == DelChar)
    --n;
  return S.substr(0, n);
}

String UpperCase(std::string_view S) {
  return Upper(S);
}

// Key and value of an entry line; both empty when it holds no "=". Later "=" signs belong to
// the value. The key's left side was trimmed with the line.
void Split(std::string_view S, String& E, String& V) {
  const std::size_t eq = S.find('=');
  if (eq == std::string_view::npos) {
    E = "";
    V = "";
    return;
  }
  V = CutRight(CutRight(CutLeft(CutLeft(S.substr(eq + 1), ' '), '\t'), ' '), '\t');
  E = UpperCase(CutRight(CutRight(S.substr(0, eq), ' '), '\t'));
}

bool IsCommentDelim(char c) {
  return c == '#' || c == ';' || c == '[';
}

}  // namespace

DropIni::Text DropIni::MakeText(std::string_view s) {
  const platform::Heap::Block block = heap_.Take(s.size() + 1);
  return Text{std::string(s), block};
}

void DropIni::Release(const Text& t) {
  heap_.Give(t.block, t.text.size() + 1);
}

int16_t DropIni::LoadINI(std::string_view FName) {
  // As the control file: a file without any CR is read by its LFs.
  const std::unique_ptr<platform::TextReader> in =
      files_.TryOpenRead(FName, platform::LineEnds::DosOrLf, nullptr);
  if (in == nullptr) return 1;
  std::string line;
  while (!in->Eof()) {
    in->ReadLnInto(&line, String::kCapacity);
    // One pass of blanks, then one of TABs: a TAB followed by blanks keeps the blanks.
    const std::string_view S = CutLeft(CutLeft(line, ' '), '\t');
    if (S.empty()) continue;
    if (IsCommentDelim(S[0])) {
      if (S[0] == '[') {
        // The last character goes whatever it is; no "]" is required.
        const String header = UpperCase(S);
        Sec = header.size() >= 2 ? header.view().substr(1, header.size() - 2) : "";
      }
      continue;
    }
    String E;
    String V;
    Split(S, E, V);

    // The guard counts the key, the value and the record, not the copy of the section name.
    const std::size_t largest = heap_.MaxAvail();
    if (largest < kGuardBytes) {
      const std::size_t needed = std::size_t{MemUsed(static_cast<uint16_t>(E.size() + 1))} +
                                 MemUsed(static_cast<uint16_t>(V.size() + 1)) +
                                 MemUsed(kRecordBytes);
      if (largest < needed) {
        in->Close();
        return 2;
      }
    }
    if (E.empty() || V.empty()) continue;

    const platform::Heap::Block record = heap_.Take(kRecordBytes);
    TEntryList entry{{}, {}, {}, record};
    entry.Entry = MakeText(E);
    entry.Value = MakeText(V);
    entry.section = MakeText(Sec);
    List.push_front(std::move(entry));
  }
  in->Close();
  return 0;
}

String DropIni::GetEntry(TEntry Section, TEntry Entry, std::string_view Default) {
  const String section = Upper(Section);
  const String key = Upper(Entry);
  for (const TEntryList& e : List) {
    if (e.section.text == section.view() && e.Entry.text == key.view()) return String(e.Value.text);
  }
  return Upper(Default);
}

int32_t DropIni::GetEntryI(TEntry Section, TEntry Entry, int32_t Default) {
  const String section = Upper(Section);
  const String key = Upper(Entry);
  for (const TEntryList& e : List) {
    if (e.section.text == section.view() && e.Entry.text == key.view())
      return Str_To_Int(e.Value.text);
  }
  return Default;
}

void DropIni::FreeINI() {
  for (TEntryList& e : List) {
    Release(e.Entry);
    Release(e.Value);
    Release(e.section);
    heap_.Give(e.block, kRecordBytes);
  }
  List.clear();
}

}  // namespace door
