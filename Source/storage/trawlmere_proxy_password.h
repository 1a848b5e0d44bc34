#ifndef TRAWLMERE_PROXY_PASSWORD_H
#define TRAWLMERE_PROXY_PASSWORD_H

#include <QString>

// The proxy password, kept in the user's credential store (the Secret
// Service, through QtKeychain) under the entry PASSWORD_STORE_SERVICE /
// PASSWORD_STORE_KEY of trawlmere_names.h. It is never written to the
// settings file; a plain value that an older settings file still holds is
// read as a fallback.
// Call these from the thread of the application object: each runs its job in
// a local event loop, bounded by timeoutMs. A job that outlives its bound is
// left to finish on its own, and until it has, the store is not asked again:
// reads then fall back at once, writes and removals fail at once.
class trawlmere_proxy_password
{
 public:
  trawlmere_proxy_password() = delete;

  // The stored password: the credential store's entry when there is one,
  // else a plain value of the settings file, else empty. Gives up on the
  // credential store after timeoutMs (no Secret Service, a locked store).
  static QString read(int timeoutMs = 5000);

  // Stores the password in the credential store. False, with a reason in
  // errorText, when the store could not take it.
  static bool write(const QString &password, QString *errorText = nullptr, int timeoutMs = 5000);

  // Removes the credential store's entry (a missing entry is no error).
  static bool remove(QString *errorText = nullptr, int timeoutMs = 5000);
};

#endif
