// The dataset server "zvkelvodss": a messaging peer that keeps each dataset
// D/N.ds as a local dataset database file and answers the dataset, stream and
// listing commands of the simulator on its parent handle.
#pragma once
#include <string>
#include <vector>

// The directories the server serves: its working directory and those named
// with -dss_root when it starts. Paths outside them are refused.
struct DssRoots {
    std::vector<std::string> directories; // canonical, without a trailing slash
};

// Splits a command text into its words: a word in double quotes may hold
// blanks, with \" and \\ inside standing for the quote and the backslash.
// False when a quote is not closed.
bool dss_split_words(const std::string &text, std::vector<std::string> &words);

// The canonical path of `path` (taken relative to the working directory) when
// it lies inside one of the served directories; empty, with `why` set, when it
// names a ".." component, a parent directory that does not exist, or a place
// outside them. `directory` asks for a directory rather than a file.
std::string dss_confine(const DssRoots &roots, const std::string &path, bool directory, std::string &why);

// A decimal number making up the whole word.
bool dss_parse_long(const std::string &word, long &value);

// The reply of one command: `ok` DONE with `text`, else ERROR with `text`.
// `lines` are sent as DATA before the closing message, then "." when `listing`.
struct DssReply {
    bool ok = false;
    std::string text;
    bool listing = false;
    std::vector<std::string> lines;
};

// The server's state, independent of the transport so that it can be driven
// directly: open stores and streams by number.
struct DssServer;
DssServer *dss_server_new(const DssRoots &roots);
void dss_server_delete(DssServer *server);
// Runs one command other than a stream read or write.
DssReply dss_server_command(DssServer *server, const std::string &text);
// The client (its messaging handle) whose commands are served next: the
// expression contexts it creates are its own, and their notices go to it.
void dss_server_set_client(DssServer *server, int client);
// A notice for a client: a DATA message that expects no answer.
struct DssNotice {
    int client;
    std::string text;
};
// A change announced by a writer, "D_notify store registration kind": the
// notices for the clients whose expressions use the registered variable of
// that dataset ("NOTIFY EXPRCH context expression", once per expression, for
// contexts with context notification on) and for those watching the
// dataset ("NOTIFY DATASETCHANGE context kind "variable""). An announcement
// that names no registration of that store gives none.
std::vector<DssNotice> dss_server_notify(DssServer *server, const std::string &text);
// Forgets a client that went away: its contexts and their expressions.
void dss_server_forget_client(DssServer *server, int client);
// The bytes of a D_read: `ok` false with the reason in `why`.
bool dss_server_read(DssServer *server, const std::vector<std::string> &words, std::string &bytes, std::string &why);
// Positions the stream of a D_write and checks its words; the payload then
// goes through dss_server_write_chunk and the stream ends with dss_server_write_end.
struct DssWrite {
    int stream = -1;
    long expected = 0;
    long written = 0;
    bool failed = false;
    std::string why;
};
DssWrite dss_server_write_begin(DssServer *server, const std::vector<std::string> &words);
void dss_server_write_chunk(DssServer *server, DssWrite &write, const char *bytes, long length);
DssReply dss_server_write_end(DssServer *server, DssWrite &write);

// The expressions a server evaluates over its datasets (E_* commands).
struct DssExpressions;
DssExpressions *dss_expressions_new();
void dss_expressions_delete(DssExpressions *state);
// False when the command is not an expression command; otherwise its reply,
// whose lines may hold binary cells.
bool dss_expression_command(DssExpressions *state, const DssRoots &roots, const std::vector<std::string> &words,
                            DssReply &reply);
void dss_expressions_set_client(DssExpressions *state, int client);
void dss_expressions_forget_client(DssExpressions *state, int client);
// The notices of a change of `variable` in the dataset file `path`; the
// results of the expressions that use it are dropped, to be evaluated again.
std::vector<DssNotice> dss_expressions_changed(DssExpressions *state, const std::string &path,
                                               const std::string &variable, int kind);

// The program: initialises the messaging library as a child of the
// environment (-zoz_parentid), announces itself idle and serves its parent
// until the input ends or a KILL arrives.
int dss_server_main(int argc, char **argv);
