/*
 * Turns the factory's options into a running stdio transport. make() takes the given executable or
 * asks the locator afresh, launchFor() converts the launch command, working folder and environment
 * into the transport's std::string launch, and the transport's start() runs it. standard() wraps
 * make() in a session-store factory that holds the options by value and files and defaults by
 * pointer, so every call starts a new child. standardLaunch() makes the factory own an empty
 * settings store when none is given.
 */
#include "agent_client/session/CodexAppServerTransportFactory.h"

#include <utility>

#include "agent_client/transport/CodexAppServerLaunch.h"
#include "agent_client/transport/CodexExecutableLocator.h"
#include "platform/process/ProcessEnvironment.h"
#include "support/Text.h"

namespace kestrin {

namespace {

// Exists so the factory's result converts into the store's Transport type at the co_return. files
// and defaults arrive as pointers copied out of the lambda's capture.
Task<CodexAppServerSessionStore::Transport> startForStore(CodexAppServerTransportFactory::Options options,
                                                          const FileProbe* files, const DefaultsStore* defaults,
                                                          std::stop_token token) {
  std::shared_ptr<CodexAppServerStdioTransport> transport =
      co_await CodexAppServerTransportFactory::make(std::move(options), *files, *defaults, std::move(token));
  co_return transport;
}

}  // namespace

CodexAppServerStdioTransport::Launch CodexAppServerTransportFactory::launchFor(const QString& codexExecutable,
                                                                               const Options& options,
                                                                               const FileProbe& files) {
  const CodexLaunchCommand command = CodexAppServerLaunch::make(codexExecutable, files);
  CodexAppServerStdioTransport::Launch launch;
  launch.program = text::toStd(command.executable);
  for (const QString& argument : command.arguments) launch.arguments.push_back(text::toStd(argument));
  // An empty folder option means the user's home folder.
  launch.workingDirectory =
      text::toStd(options.workingDirectory.isEmpty() ? files.homeFolder() : options.workingDirectory);
  // The child's environment comes from the given map, or from the current process environment when
  // none is set. It is then copied entry by entry into the launch's std::string map.
  const EnvironmentMap environment = launchEnvironment(
      options.environment ? *options.environment : currentEnvironment(), files);
  std::map<std::string, std::string> childEnvironment;
  for (auto it = environment.cbegin(); it != environment.cend(); ++it)
    childEnvironment[text::toStd(it.key())] = text::toStd(it.value());
  launch.environment = std::move(childEnvironment);
  launch.clock = options.clock;
  // Only an explicit grace overrides the Launch's own default.
  if (options.killGrace) launch.killGrace = *options.killGrace;
  return launch;
}

Task<std::shared_ptr<CodexAppServerStdioTransport>> CodexAppServerTransportFactory::make(
    Options options, const FileProbe& files, const DefaultsStore& defaults, std::stop_token token) {
  std::optional<QString> executable = options.codexExecutable;
  // The locator sees the same environment choice that launchFor() uses for the child, so both
  // agree on what is searched.
  if (!executable) {
    const CodexExecutableLocator locator(files, defaults,
                                         options.environment ? *options.environment : currentEnvironment(),
                                         options.applicationDirectories);
    executable = locator.resolve();
  }
  // Thrown inside the coroutine, so it reaches the caller at its co_await.
  if (!executable) throw CodexAppServerStdioTransportError::missingCodexExecutable();
  std::unique_ptr<CodexAppServerStdioTransport> transport =
      co_await CodexAppServerStdioTransport::start(launchFor(*executable, options, files), std::move(token));
  // A null transport from a cancelled start stays null here.
  co_return std::shared_ptr<CodexAppServerStdioTransport>(std::move(transport));
}

CodexAppServerSessionStore::TransportFactory CodexAppServerTransportFactory::standard(const FileProbe& files,
                                                                                     const DefaultsStore& defaults,
                                                                                     Options options) {
  // The lambda is not mutable, so startForStore() receives a copy of the options and the captured
  // ones serve every later start unchanged. Only the addresses of files and defaults are kept, so
  // both must outlive every copy of the factory.
  return [options = std::move(options), files = &files, defaults = &defaults](std::stop_token token) {
    return startForStore(options, files, defaults, std::move(token));
  };
}

CodexAppServerSessionStore::TransportFactory CodexAppServerTransportFactory::standard(const FileProbe& files,
                                                                                     const DefaultsStore& defaults) {
  return standard(files, defaults, Options{});
}

CodexAppServerSessionStore::TransportFactory CodexAppServerTransportFactory::standardLaunch(
    const DefaultsStore* defaults) {
  if (defaults) return standard(FileProbe::local(), *defaults);
  auto noSettings = std::make_shared<MemoryDefaultsStore>();
  auto launch = standard(FileProbe::local(), *noSettings);
  // The inner factory points at *noSettings. Capturing the shared_ptr beside it keeps that store
  // alive exactly as long as the returned factory.
  return [noSettings, launch = std::move(launch)](std::stop_token token) { return launch(token); };
}

}  // namespace kestrin
