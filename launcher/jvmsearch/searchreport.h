// Each step of the JVM search told to whoever listens: /check prints the search as it
// runs instead of repeating it. In a run nobody listens and nothing is told.
#pragma once

enum class SearchEvent {
    Source,     // `text` names the place about to be tried
    Candidate,  // `text` is a java executable; `refusal` says why it does not fit, null when it does
    Loaded,     // the JVM library of `text` loaded: the search ends here
    NotLoaded,  // it did not (no JVM library in its bin directory, or one that does not load)
};

struct SearchStep {
    SearchEvent event;
    const char* text;
    const char* version;  // empty when unknown
    const char* refusal;
};

using SearchListener = void (*)(const SearchStep& step);
void setSearchListener(SearchListener listener);
void reportSearchStep(SearchEvent event, const char* text, const char* version = "", const char* refusal = nullptr);
