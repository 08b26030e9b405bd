#pragma once
// Starts a fresh agent child for each new connection: finds the executable (unless one is given),
// builds its app-server launch command and runs it over stdio with the tool-friendly PATH.

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "agent_client/session/CodexAppServerSessionStore.h"
#include "agent_client/transport/CodexAppServerStdioTransport.h"
#include "platform/process/ProcessEnvironment.h"
#include "platform/system/DefaultsStore.h"
#include "platform/system/FileProbe.h"
#include "support/Clock.h"
#include "support/Task.h"

namespace kestrin {

class CodexAppServerTransportFactory {
 public:
  struct Options {
    // Used unchanged when given; otherwise the locator decides, afresh at every start.
    std::optional<QString> codexExecutable;
    // The application's environment, from which the child's is made; nothing: the current one.
    std::optional<EnvironmentMap> environment;
    // Where desktop applications are looked for; nothing: the locator's defaults.
    std::optional<QStringList> applicationDirectories;
    // The child's working folder; empty: the user's home folder. The agent's own working folder
    // travels in the thread and turn messages.
    QString workingDirectory;
    Clock* clock = nullptr;  // nullptr: Clock::system()
    // SIGTERM to SIGKILL after a drop; the transport's default unless set.
    std::optional<std::chrono::milliseconds> killGrace;
  };

  // The running transport. Throws CodexAppServerStdioTransportError: missingCodexExecutable when
  // no executable is found, launchFailed with the platform's reason when it will not start.
  // Gives null when token stops during the launch (the child is stopped).
  static Task<std::shared_ptr<CodexAppServerStdioTransport>> make(Options options, const FileProbe& files,
                                                                 const DefaultsStore& defaults,
                                                                 std::stop_token token);

  // The launch make() would start, without starting it.
  static CodexAppServerStdioTransport::Launch launchFor(const QString& codexExecutable, const Options& options,
                                                       const FileProbe& files);

  // A session-store factory over make(). files and defaults must outlive the store.
  static CodexAppServerSessionStore::TransportFactory standard(const FileProbe& files, const DefaultsStore& defaults,
                                                               Options options);
  static CodexAppServerSessionStore::TransportFactory standard(const FileProbe& files, const DefaultsStore& defaults);

  // The standard launch on this machine's files, reading the user's settings, or with none the
  // locator's defaults: the empty store then travels with the factory, so it lives exactly as
  // long as the executor using it.
  static CodexAppServerSessionStore::TransportFactory standardLaunch(const DefaultsStore* defaults);
};

}  // namespace kestrin
