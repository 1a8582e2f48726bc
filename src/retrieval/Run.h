#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Cause.h"
#include "Settings.h"
#include "SilentServer.h"

namespace retrieval {

// The three edits of the main window, as they stand.
struct RunFields {
    std::string cnpj;
    std::string key;
    std::string folder;
};

// What a run needs of the main window.
class RunView {
public:
    virtual ~RunView() = default;
    virtual RunFields fields() = 0;
    // A message and its cause (for support: shown on request, never in the message itself).
    virtual void showMessage(const std::string& text, const std::string& detail) = 0;
    virtual void Aguarde(const std::string& msg, int status) = 0;
    virtual void clickSair() = 0;
    // Runs one transfer and returns when it has ended. A view may run it on another thread and keep its windows
    // live meanwhile, as long as no input is handled before it returns. The transfer raises nothing.
    virtual void whileTransferring(const std::function<void()>& transfer) { transfer(); }
};

// How a run ended, as a value each face renders its own way (the windows have already shown the message).
struct RunOutcome {
    enum class Kind {
        saved,               // the document is in file
        noConnection,        // the system reports no connection
        notFound,            // the query succeeded, the second download got the server's 404
        queryFailed,         // the query raised an error, answered 400 to 499, or the server closed without answer
        queryWithoutSuccess, // the query answered 200 or 201 without "success"
        keyRefused,          // the key cannot name a file
        writeFailed,         // the destination could not take the file (message: the folder and the system's reason)
        cancelled,           // ended from outside (settings.cancelled) before its end: nothing was saved
        internalError,       // an error of the program's own (message: its text)
        notTried,            // a list's document left untried: the server had stopped answering
        // A download failed other than by the server's 404 (its proxy, its TLS, an error answer) and the query did
        // not save the document: the download never reached it, whatever the query said (message: the download's
        // reason)
        downloadFailed,
        // With skipExisting: the document already stood in file, whole and the key's, and was not asked for
        alreadyThere,
    };
    Kind kind = Kind::queryFailed;
    std::string file; // the saved file (UTF-8), when saved or already there
    // What the window showed; where it shows nothing, what the faces without windows say instead. Empty only when
    // saved.
    std::string message;
    // What each road of the run heard from the server, for a list's judgement of a server that stopped answering.
    RoadsHeard heard{};
    // Why, for whoever supports the program: the cause each failed step gave, in the words of the layer that failed,
    // in order ("download: HTTP/1.1 404 Not Found; consulta: …"). Empty only when saved.
    std::string detail{};
    // Whose problem it is: the class of the failure that decided the outcome, the first one that is not the road's
    // own (a first download's 404 is the road's: the document is not there yet). None only when saved.
    Cause causeClass = Cause::none;
};

// Whether the document is in its file at the end: saved by the run, or already there before it.
inline bool inItsFile(RunOutcome::Kind kind) {
    return kind == RunOutcome::Kind::saved || kind == RunOutcome::Kind::alreadyThere;
}

// What a message box's details say: the class on the first line, then the cause.
std::string detailsShown(Cause causeClass, const std::string& detail);

inline constexpr const char* argumentsMessage =
    "É obrigatório executar esse aplicativo utilizando o sistema FULANO DE TAL.";
inline constexpr const char* noConnectionMessage = "Erro: Sem conexão com a Internet. Verifique!";
inline constexpr const char* unsafeKeyMessage = "Erro: Chave inválida para nome de arquivo. Verifique!";
inline constexpr const char* notFoundMessage = "Arquivo não localizado no servidor da Corvanta";
// Said without windows only: the windows show no message for these.
inline constexpr const char* queryClosedMessage =
    "Consulta sem resposta: o servidor encerrou a conexão antes de responder";
inline constexpr const char* withoutSuccessPrefix = "Consulta sem sucesso: ";
inline constexpr const char* cancelledMessage = "Cancelado antes do fim";

// What the windows and the lines say when the folder could not take the file, with the system's reason.
std::string writeFailedMessage(const std::string& folder, const std::string& reason);
// And when the download failed other than by the server's 404, with its reason.
std::string downloadFailedMessage(const std::string& reason);

// What a failure's detail ends with when the key's check digit is wrong: the key is asked all the same, as every
// key is, and no server will ever hold its document ("; chave: o dígito verificador não confere (esperado 7, veio 9):
// nenhum servidor terá este documento"). Empty for a key whose digit is right, and for one not of 44 digits.
std::string keyNoteOf(std::string_view key);
// A failure's detail within maxDetailBytes, the key's note, if any, last.
std::string detailWithKeyNote(std::string_view detail, const std::string& keyNote);

class TransferShare;

// The outcome of a document whose file already stands in its folder as a download would have saved it there (see
// standingDocument): alreadyThere, the program then asked to end as after a download; found with no connectivity
// check, no connection and no request. None when the document is to be fetched. A run asks it first with
// settings.skipExisting.
// Its name is put on the disk as a commit's is.
std::optional<RunOutcome> alreadyThere(RunView& view, const RetrievalSettings& settings);

// One retrieval run: direct download, then the distribution query and a second download. Its transfers share
// what the protocol allows, with each other and, given a share, with the other runs that use it (a list's).
RunOutcome runRetrieval(RunView& view, const RetrievalSettings& settings, const TransferShare* shared = nullptr);

} // namespace retrieval
