/*
 * Runs an update in two separate steps. check_for_update fetches the document and answers an
 * AvailableUpdate, or an empty optional when nothing newer is offered; download_and_install takes
 * that value, fetches the package into a staging folder, verifies it and hands it to
 * install_archive. A failure at any step ends the run with that step's text.
 */
#include "updater/updater.hpp"

#include "updater/minisign.hpp"

namespace bw::updater {

Result<std::optional<AvailableUpdate>> check_for_update(const Settings& settings, long timeout_ms) {
  auto current = Version::parse(settings.current_version);
  if (!current) return current.failure();
  auto text = fetch_text(settings.endpoint, timeout_ms);
  if (!text) return text.failure();
  auto document = parse_update_document(*text);
  if (!document) return document.failure();
  // An equal or older version ends here, before a package is chosen, so a `platforms` object
  // lacking this machine is a failure only when the version is newer.
  if (compare(document->version, *current) <= 0) return std::optional<AvailableUpdate>();
  auto release = select_release(*document, settings.target());
  if (!release) return release.failure();
  return std::optional<AvailableUpdate>(
      AvailableUpdate{settings.current_version, document->version_text, document->notes, document->pub_date, *release});
}

Result<std::filesystem::path> download_and_install(const Settings& settings, const AvailableUpdate& update,
                                                   const DownloadListener& listener) {
  // Everything that can be known before the download is checked first.
  if (!settings.tree) return fail("Brushwell cannot update itself because it does not run from an install tree");
  auto installable = check_can_install(*settings.tree);
  if (!installable) return installable.failure();
  if (auto again = check_not_put_back(*settings.tree, update.version); !again) return again.failure();
  auto key = parse_public_key(settings.pubkey);
  if (!key) return fail("the update cannot be verified: " + key.error());
  auto signature = parse_signature(update.release.signature);
  if (!signature) return signature.failure();
  // A signature by another key can never verify: nothing is fetched for it.
  if (auto same_key = check_key_id(*signature, *key); !same_key) return same_key.failure();

  // `staging` has to live until install_archive returns, since its destructor removes the folder
  // with the package; early returns clean up the same way.
  auto staging = Staging::create(*settings.tree);
  if (!staging) return staging.failure();
  std::filesystem::path package = staging->dir() / "package.tar.gz";
  auto downloaded = download_to_file(update.release.url, package, listener, settings.limits);
  if (!downloaded) return downloaded.failure();
  // install_archive expects a verified archive, so this check must stay between download and
  // unpacking.
  auto verified = verify_file(package, *signature, *key);
  if (!verified) return verified.failure();
  return install_archive(*settings.tree, *staging, package, update.version);
}

}  // namespace bw::updater
