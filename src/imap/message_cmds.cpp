// Message commands: STORE, COPY, MOVE (with its fallback), EXPUNGE and
// UID EXPUNGE, APPEND, and the COPYUID and APPENDUID codes.
#include "imap/message.h"

#include "base/format.h"

namespace ostrel::imap {

namespace {
base::Error decErr(Decoder& dec) { return dec.Err() ? *dec.Err() : base::Error("imapwire: syntax error"); }
}  // namespace

base::Status WriteStoreArgs(Encoder& enc, const StoreFlags& flags, const StoreOptions* opts) {
  std::string_view op;
  switch (flags.Op) {
    case StoreFlagsOp::Set:
      break;
    case StoreFlagsOp::Add:
      op = "+";
      break;
    case StoreFlagsOp::Del:
      op = "-";
      break;
    default:
      return base::Fail(base::Errorf("imapclient: unknown store flags op: %v", static_cast<int>(flags.Op)));
  }
  if (opts && opts->UnchangedSince != 0) {
    enc.Special('(').Atom("UNCHANGEDSINCE").SP().ModSeq(opts->UnchangedSince).Special(')').SP();
  }
  enc.Atom(std::string(op) + "FLAGS" + (flags.Silent ? ".SILENT" : "")).SP();
  enc.List(flags.Flags.size(), [&](size_t i) { enc.Flag(flags.Flags[i]); });
  return {};
}

base::Result<CopyData> ReadRespCodeCopyUID(Decoder& dec) {
  CopyData data;
  if (!dec.ExpectNumber(&data.UIDValidity) || !dec.ExpectSP()) return base::Fail(decErr(dec));
  NumSet src, dst;
  if (!dec.ExpectNumSet(NumKind::UID, &src) || !dec.ExpectSP() || !dec.ExpectNumSet(NumKind::UID, &dst)) {
    return base::Fail(decErr(dec));
  }
  // "*" names no UID the client could record.
  if (src.Dynamic() || dst.Dynamic()) return CopyData{};
  data.SourceUIDs = *src.UIDs();
  data.DestUIDs = *dst.UIDs();
  return data;
}

base::Result<AppendData> ReadRespCodeAppendUID(Decoder& dec) {
  AppendData data;
  if (!dec.ExpectNumber(&data.UIDValidity) || !dec.ExpectSP() || !dec.ExpectUID(&data.UID)) {
    return base::Fail(decErr(dec));
  }
  return data;
}

}  // namespace ostrel::imap
