// The parts of a standard SSML document that carry no wording of their own:
// the document and structure elements around the text (speak, p, s, break,
// prosody, emphasis, voice, lang, mark), and XML's entity and character
// references. Callers take the tags away before reading the elements that do
// reword text, and decode references after, so that an escaped "&lt;sub&gt;"
// is read as text and never as an element.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonavex::SSMLMarkup {

// `text` without the structure tags (opening, closing and self-closing, in any
// letter case), their contents kept. A closing paragraph or sentence and a
// break leave a word boundary where they stood; every other tag stays.
// Nothing when the text has no structure tag, so that it need not be copied.
[[nodiscard]] std::optional<std::string> withoutStructureTags(std::string_view text);

// `text` with &amp; &lt; &gt; &quot; &apos; and decimal and hexadecimal
// character references of Unicode scalars decoded; any other "&" stays.
[[nodiscard]] std::string decodeReferences(std::string_view text);
// The same, appended to `out`.
void appendDecodingReferences(std::string& out, std::string_view text);

}  // namespace sonavex::SSMLMarkup
