// The catalogue of model repositories on the model hub: for each model set of
// the speech package, which hub repository (and which folder inside it) holds
// it and under which folder of the local models folder it is cached.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sonavex {

enum class Repo {
    vad,
    parakeet,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming1120,
    nemotronStreaming560,
    diarizer,
    kokoro,
    sortformer,
    lseend,
    pocketTts,
    qwen3Asr,
    qwen3AsrInt8,
    multilingualG2p,
    parakeetTdtCtc110m,
};

// Every repository, in declaration order.
[[nodiscard]] const std::array<Repo, 19>& allRepos() noexcept;

// The hub repository name without its owner, plus "/" and the sub-folder for
// sets that sit in a sub-folder of their repository.
[[nodiscard]] std::string name(Repo repo);
// "Talvenor/" + name.
[[nodiscard]] std::string rawValue(Repo repo);
// The case whose raw value is exactly `text`; none for anything else.
[[nodiscard]] std::optional<Repo> repoFromRawValue(std::string_view text) noexcept;
// The hub repository as "Talvenor/<repository>", without any sub-folder.
[[nodiscard]] std::string remotePath(Repo repo);
// The folder inside the hub repository that holds this set, if any.
[[nodiscard]] std::optional<std::string> subPath(Repo repo);
// The set's folder inside the local models folder; may name a nested folder.
[[nodiscard]] std::string folderName(Repo repo);

}  // namespace sonavex
