// docseal sign: one path with Signature, several with SignMulti.
#include <cstdio>

#include "docseal_tool.h"
#include "platform/file_status.h"
#include "signature_name.h"

namespace docseal_tool {

int RunSign(const cli::Args& args) {
  std::vector<std::string> paths;
  for (const auto& p : args.positional()) paths.push_back(TrimSlashes(p));
  if (paths.empty()) return Usage("sign: no path to sign");
  if (paths.size() > 1 && args.Has("--output")) return Usage("sign: --output takes one path");
  for (const auto& p : paths) {
    if (paths.size() > 1 && p.find(';') != std::string::npos) {
      return Usage("sign: a path of several may not contain ';': " + Quote(p));
    }
  }
  for (const auto& p : paths) {
    if (p.empty() || !Exists(p)) return FailWith(DOCSEAL_ERR_PATH, Quote(p) + " does not exist");
  }
  // Where the signatures go, checked before the PIN is asked for: the card
  // is not used for a signature that cannot be written.
  std::vector<std::string> sig_paths;
  if (paths.size() == 1) {
    std::string sig_path = args.Value("--output");
    if (sig_path.empty()) sig_path = docseal::SignatureNameFor(paths[0], IsDirectory(paths[0]));
    sig_paths.push_back(sig_path);
  } else {
    for (const auto& p : paths) sig_paths.push_back(docseal::SignatureBeside(p));
  }
  for (const auto& sig : sig_paths) {
    std::string problem = cli::OutputProblem(sig);
    if (!problem.empty()) return FailWith(DOCSEAL_ERR_WRITE, problem);
  }
  // The signature written over the file it signs would destroy the
  // document and leave a signature of nothing that exists.
  platform::FileStatus target, output;
  if (paths.size() == 1 && platform::StatPath(paths[0], &target) &&
      platform::StatPath(sig_paths[0], &output) && platform::SameFile(target, output)) {
    return Usage("sign: the output " + Quote(sig_paths[0]) + " is the file being signed");
  }
  std::string signer = args.Value("--signer");
  std::string pin, error;
  if (!cli::ReadPin(args, &pin, &error, kProg)) return cli::Error(kProg, error);
  const auto total = [&paths] {
    uint64_t bytes = 0;
    for (const auto& p : paths) bytes += cli::MeasureTree(p).bytes;
    return bytes;
  };

  int32_t rc;
  if (paths.size() == 1) {
    const std::string& path = paths[0];
    const std::string& sig_path = sig_paths[0];
    // The library gets the signature's own name: a directory walk leaves
    // that file out, so signing again does not list the old signature.
    rc = cli::WithProgress("digesting", total, [&] {
      return Signature(signer.c_str(), pin.c_str(), path.c_str(), sig_path.c_str());
    });
    WarnKeysContradict(rc, pin);
    cli::Wipe(&pin);
    if (rc == DOCSEAL_ERR_PATH) return FailWith(rc, PathProblem(path).text);
    if (rc == DOCSEAL_ERR_WRITE) return FailWith(rc, "cannot write " + Quote(sig_path));
    if (rc != DOCSEAL_OK) return Fail(rc);
    std::printf("signed %s into %s\n", Quote(path).c_str(), Quote(sig_path).c_str());
    return 0;
  }
  std::string list;
  for (const auto& p : paths) list += p + ";";
  rc = cli::WithProgress("digesting", total,
                         [&] { return SignMulti(signer.c_str(), pin.c_str(), list.c_str()); });
  WarnKeysContradict(rc, pin);
  cli::Wipe(&pin);
  if (rc == DOCSEAL_ERR_PATH) {
    for (const auto& p : paths) {
      const PathTrouble trouble = PathProblem(p);
      if (trouble.found) return FailWith(rc, trouble.text);
    }
  }
  if (rc == DOCSEAL_ERR_WRITE) {
    std::string names;
    for (const auto& sig : sig_paths) names += (names.empty() ? "" : ", ") + Quote(sig);
    return FailWith(rc, "cannot write all of " + names);
  }
  if (rc != DOCSEAL_OK) return Fail(rc);
  for (const auto& p : paths) {
    std::printf("signed %s into %s\n", Quote(p).c_str(),
                Quote(docseal::SignatureBeside(p)).c_str());
  }
  return 0;
}

}  // namespace docseal_tool
