// The one table that turns the layers' error texts into what a person reads.
#include <gtest/gtest.h>

#include "app/common/error_words.h"
#include "app/shell/startup.h"
#include "base/error.h"
#include "store/store.h"

namespace ostrel::app {
namespace {

// Runs each technical text through both functions. They agree whenever the text belongs to a known
// class, and differ only for the rest, where errorSentence has no sentence to give and forPerson
// falls back to the text it was given.
TEST(ErrorWords, TheCommonClassesReadAsOneSentenceEach) {
  const std::string unreachable = "No se puede conectar con el servidor. Comprueba su nombre y el puerto.";
  const std::string timeout = "El servidor no ha respondido a tiempo. Inténtalo de nuevo más tarde.";
  const std::string noTLS = "El servidor no usa SSL/TLS en ese puerto. Prueba con STARTTLS o Ninguna.";
  const std::string cert = "El certificado del servidor no es de confianza. Comprueba el nombre del servidor.";
  const std::string password =
      "El servidor ha rechazado el usuario o la contraseña. Compruébalos e inténtalo de nuevo.";
  const std::string offline = "Sin conexión con el servidor. Comprueba la conexión a Internet.";
  const std::string full = "No queda espacio en el disco. Libera espacio e inténtalo de nuevo.";
  const std::string gone = "La carpeta ya no existe en el servidor.";
  struct Case {
    const char* technical;
    std::string want;
  } cases[] = {
      {"dial 127.0.0.1:1993: Connection refused", unreachable},
      {"dial imap.nowhere.example:993: lookup: Name or service not known", unreachable},
      {"dial 10.0.0.1:993: No route to host", unreachable},
      {"dial 10.0.0.1:993: i/o timeout", timeout},
      {"read: i/o timeout", timeout},
      {"tls: handshake: error:0A00010B:SSL routines::wrong version number", noTLS},
      {"tls: handshake: packet length too long", noTLS},
      {"tls: certificate verify failed: self-signed certificate", cert},
      {"tls: certificate verify failed: certificate has expired", cert},
      {"login: NO [AUTHENTICATIONFAILED] Authentication failed.", password},
      {"smtp: auth: 535 5.7.8 Error: authentication failed", password},
      {"offline: the server closed the connection", offline},
      {"offline: disconnected", offline},
      // A refused connection says more than "offline" around it.
      {"offline: dial 127.0.0.1:1: Connection refused", unreachable},
      {"Mover: sqlite: database or disk is full (13)", full},
      {"write mail.db: No space left on device", full},
      {"the new folder is missing", gone},
      {"select: NO [NONEXISTENT] Mailbox doesn't exist: Viejo", gone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorSentence(c.technical), c.want) << c.technical;
    EXPECT_EQ(forPerson(c.technical), c.want) << c.technical;
  }
  // Of no known class: the text stays as it is.
  EXPECT_EQ(errorSentence("has iniciado sesión como ana@x.org, no como eva@x.org"), "");
  // An unknown text may already be written for the person, as this one is, so it must come through
  // unchanged.
  EXPECT_EQ(forPerson("has iniciado sesión como ana@x.org, no como eva@x.org"),
            "has iniciado sesión como ana@x.org, no como eva@x.org");
  // Which server failed stays in front.
  EXPECT_EQ(forPerson("IMAP: dial 127.0.0.1:1: Connection refused"), "IMAP: " + unreachable);
  // The capitalised "SMTP: " is kept and only what follows is replaced. The lower-case "smtp:
  // auth:" in the table is part of the technical text and disappears with it.
  EXPECT_EQ(forPerson("SMTP: tls: handshake: wrong version number"), "SMTP: " + noTLS);
}

// startFailureText needs two things to name the file: one of the store's error kinds, and a
// StoreFile detail that carries the path.
TEST(ErrorWords, AStartThatFailsOnTheStoreNamesTheFile) {
  const std::string file = "/home/ana/.local/share/Ostrel/mail.db";
  // Builds an error like "<kind>: cause" that also wraps the kind itself and has the path attached
  // as a detail.
  auto about = [&](const base::Error& kind) {
    return base::Error(kind.Text() + ": cause", {kind, base::Error("cause")}).WithDetail(StoreFile{file});
  };
  EXPECT_EQ(startFailureText(about(store::ErrNewerStore)),
            "La copia local del correo («" + file +
                "») es de una versión más nueva de Ostrel. Instala la versión más reciente.");
  EXPECT_EQ(startFailureText(about(store::ErrReadOnlyStore)),
            "No se puede escribir en la copia local del correo («" + file + "»).");
  // A full disk gets its own sentence here, one that names the file, and not the general one of
  // the test above.
  EXPECT_EQ(startFailureText(about(store::ErrStoreFull)),
            "No queda espacio en el disco para la copia local del correo («" + file + "»).");
  EXPECT_EQ(startFailureText(about(store::ErrDamagedStore)),
            "La copia local del correo («" + file + "») está dañada o no es de Ostrel. No se ha cambiado nada.");
  // Any other failure, about the store or not, is told in its own words.
  EXPECT_EQ(startFailureText(base::Error("unable to open database file").WithDetail(StoreFile{file})),
            "unable to open database file");
  EXPECT_EQ(startFailureText(base::Error("demo: listen: Address in use")), "demo: listen: Address in use");
  EXPECT_EQ(kStartFailedTitle, "Ostrel no se puede abrir");
}

}  // namespace
}  // namespace ostrel::app
