// The page's search box: a word is found anywhere in a name, whatever its
// case; text with a pattern's special bytes is a pattern, as the tools read
// their NAME and PATTERN operands.
#pragma once

// Whether text holds any of '*', '?' or '[', so that it is a pattern.
bool is_search_pattern(const char *text);

// Whether name holds word, letters compared without case: ASCII and the
// Latin-1 letters of UTF-8 (À to Þ as à to þ). An empty word is in every name.
bool name_holds(const char *name, const char *word);
