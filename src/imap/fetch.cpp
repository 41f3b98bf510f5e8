// FETCH: the command line's item list.
#include "imap/fetch_items.h"

namespace ostrel::imap {

namespace {

// An empty path writes nothing and so addresses the whole message; {1, 2, 3} becomes "1.2.3".
void writeSectionPart(Encoder& enc, const std::vector<int>& part) {
  for (size_t i = 0; i < part.size(); ++i) {
    if (i > 0) enc.Special('.');
    enc.Number(static_cast<uint32_t>(part[i]));
  }
}

// A request gives both offset and size: Offset 0 with Size 2048 is written as "<0.2048>".
void writeSectionPartial(Encoder& enc, const std::optional<SectionPartial>& p) {
  if (!p) return;
  enc.Special('<').Number64(p->Offset).Special('.').Number64(p->Size).Special('>');
}

void writeNames(Encoder& enc, const std::vector<std::string>& names) {
  enc.List(names.size(), [&](size_t i) { enc.String(names[i]); });
}

}  // namespace

void WriteFetchItemBodySection(Encoder& enc, const FetchItemBodySection& s) {
  enc.Atom(s.Peek ? "BODY.PEEK[" : "BODY[");
  writeSectionPart(enc, s.Part);
  // The dot joins a path to a specifier and needs both: {1, 2} with MIME gives "1.2.MIME", while a
  // path or a specifier alone gets no dot.
  if (!s.Part.empty() && !s.Specifier.empty()) enc.Special('.');
  enc.Atom(s.Specifier);
  if (!s.Specifier.empty()) {
    // Header names count only next to a specifier, and HeaderFields wins when both lists are
    // filled. Part {1} with HEADER and one wanted name gives "1.HEADER.FIELDS" and then the list.
    if (!s.HeaderFields.empty()) {
      enc.Atom(".FIELDS").SP();
      writeNames(enc, s.HeaderFields);
    } else if (!s.HeaderFieldsNot.empty()) {
      enc.Atom(".FIELDS.NOT").SP();
      writeNames(enc, s.HeaderFieldsNot);
    }
  }
  enc.Special(']');
  writeSectionPartial(enc, s.Partial);
}

void WriteFetchItems(Encoder& enc, const FetchOptions* o, bool uid) {
  // Null options act as default ones; this object must outlive the block below because o may point
  // at it.
  FetchOptions none;
  if (!o) o = &none;
  auto list = enc.BeginList();
  if (uid || o->UID) list.Item().Atom("UID");
  if (o->BodyStructure) list.Item().Atom(o->BodyStructure->Extended ? "BODYSTRUCTURE" : "BODY");
  if (o->Envelope) list.Item().Atom("ENVELOPE");
  if (o->Flags) list.Item().Atom("FLAGS");
  if (o->InternalDate) list.Item().Atom("INTERNALDATE");
  if (o->RFC822Size) list.Item().Atom("RFC822.SIZE");
  if (o->ModSeq) list.Item().Atom("MODSEQ");
  for (const auto& s : o->BodySection) WriteFetchItemBodySection(list.Item(), s);
  for (const auto& s : o->BinarySection) {
    Encoder& e = list.Item().Atom(s.Peek ? "BINARY.PEEK[" : "BINARY[");
    writeSectionPart(e, s.Part);
    e.Special(']');
    writeSectionPartial(e, s.Partial);
  }
  for (const auto& s : o->BinarySectionSize) {
    Encoder& e = list.Item().Atom("BINARY.SIZE[");
    writeSectionPart(e, s.Part);
    e.Special(']');
  }
  list.End();
  // Zero means no modifier. It stands after the closed item list in parentheses of its own, as in
  // "(UID FLAGS) (CHANGEDSINCE 12345)".
  if (o->ChangedSince != 0) enc.SP().Special('(').Atom("CHANGEDSINCE").SP().ModSeq(o->ChangedSince).Special(')');
}

}  // namespace ostrel::imap
