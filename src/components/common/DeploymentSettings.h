#pragma once

#include <string>

// Deployment values that differ between installations: service base addresses, the request
// signing key, the CA bundle, the online render-rules address and the like. They come from
// "tarn.ini" beside the executable, or from the file named by the environment variable
// TARN_CONFIG. The file is read once, on first use; reload() reads it again (tests).
// Secrets read here are never logged by this class. Thread-safe.
//
// Sections and keys in use:
//   [Service] WebappBase, WebappTestBase, ApiBase, ApiTestBase
//   [Security] SignKey
//   [Tls] CaFile
//   [Oss] ConnectTo (host:port every object-storage upload connects to instead; tests),
//         AllowLoopbackHttp ("1": uploads may use an http:// endpoint when they connect to this
//         machine; tests and local stand-ins, never a real deployment)
//   [Render] RulesUrl (the online render rules, fetched at start-up; none: no fetch),
//            ConnectTimeoutSeconds (default 3), TimeoutSeconds (default 10) of that fetch
//   [Chrome] InstallerUrl (where the Chrome launcher downloads Chrome's installer when Chrome is
//            missing), InstallerSha256 (the installer's accepted SHA-256 digests, hexadecimal,
//            comma-separated); without either the installer is not downloaded
//   [Trtc] MixAppId, MixBizId (the live-streaming account of a relayed stream's mixing; missing: 0)
//   [Classroom] TrustedCommandSenders (the IM user ids whose member-state commands are believed,
//            comma-separated; empty: any sender)
namespace DeploymentSettings {

// The settings file in use (native 8-bit path).
std::string filePath();

// The value, or `defaultValue` when the file or the key is missing.
std::string value(const std::string& section, const std::string& key, const std::string& defaultValue = "");

void reload();

} // namespace DeploymentSettings
