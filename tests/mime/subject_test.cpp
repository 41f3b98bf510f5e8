/*
 * Checks that reply and forward marks are stripped repeatedly from the front of a subject, with
 * counters, accents and a full-width colon accepted, and that one fresh mark is then put before
 * what remains.
 */
#include "mime/subject.h"

#include <gtest/gtest.h>

namespace ostrel::mime {
namespace {

TEST(Subject, Normalize) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Re: Fwd: RE[2]: AW: Informe", "Informe"},
      {"  Informe  ", "Informe"},
      {"Re: Re: ", ""},
      {"réf : Pedido", "Pedido"},
      {"RÉF: Pedido", "Pedido"},
      {"SV: Hej", "Hej"},
      {"Rif: Ciao", "Ciao"},
      {"ANTW: Hallo", "Hallo"},
      {"Re(3): Hola", "Hola"},
      {"Re：全角", "全角"},
      {"fw:x", "x"},
      {"reply: not a prefix", "reply: not a prefix"},
      {"Tres: not a prefix", "Tres: not a prefix"},
      {"Informe Re: final", "Informe Re: final"},
      {"Re [2]: spaced counter", "spaced counter"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeSubject(c.in), c.want) << c.in;
  EXPECT_EQ(ReplySubject("Re: Fwd: RE[2]: AW: Informe"), "Re: Informe");
  // Nothing remains after stripping, so the result is the mark and its trailing blank alone.
  EXPECT_EQ(ForwardSubject("Re: Fwd:"), "Fwd: ");
  EXPECT_EQ(ForwardSubject("Informe"), "Fwd: Informe");
}

}  // namespace
}  // namespace ostrel::mime
