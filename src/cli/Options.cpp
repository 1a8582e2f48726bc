#include "Options.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace cli {

namespace {

constexpr std::array<std::string_view, 8> known{"--unattended", "--json",    "--list",       "--trace",
                                                "--help",       "--version", "--diagnostico", "--janela"};

bool isKnown(std::string_view argument) {
    return std::find(known.begin(), known.end(), argument) != known.end();
}

} // namespace

Options parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    options.arguments = arguments;
    // Only a first argument that is one of the options leaves the windowed start: whatever else a host passes
    // first (a CNPJ, empty text, a text that starts with dashes) goes to the windows as before.
    if (arguments.empty() || !isKnown(arguments[0])) {
        options.positional = arguments;
        return options;
    }
    options.windowed = false;
    size_t next = 0;
    for (; next < arguments.size() && arguments[next].starts_with("--"); ++next) {
        const std::string& option = arguments[next];
        if (option == "--") {
            ++next;
            break;
        }
        if (option == "--unattended") {
            options.unattended = true;
        } else if (option == "--json") {
            options.json = true;
        } else if (option == "--help") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--diagnostico") {
            options.checkup = true;
        } else if (option == "--janela") {
            options.checkupWindow = true;
        } else if (option == "--list") {
            options.list = true;
            if (next + 1 < arguments.size())
                options.listFile = arguments[++next];
            else if (options.error.empty())
                options.error = "--list needs a file, or - for standard input";
        } else if (option == "--trace") {
            if (next + 1 < arguments.size())
                options.traceFile = arguments[++next];
            else if (options.error.empty())
                options.error = "--trace needs a file, or - for standard error";
        } else if (options.error.empty()) {
            options.error = "unknown option " + option;
        }
    }
    options.positional.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
    if (!options.error.empty() || options.help || options.version) return options;
    if (options.checkupWindow && !options.checkup) {
        options.error = "--janela needs --diagnostico";
        return options;
    }
    if (options.checkup) {
        if (options.list)
            options.error = "--diagnostico checks a folder, not a list";
        else if (options.checkupWindow && options.positional.size() > 1)
            options.error = "expected at most DESTINATION-FOLDER after --diagnostico --janela, got " +
                            std::to_string(options.positional.size()) + " argument(s)";
        else if (!options.checkupWindow && options.positional.size() != 1)
            options.error = "expected DESTINATION-FOLDER after --diagnostico, got " +
                            std::to_string(options.positional.size()) + " argument(s)";
        return options;
    }
    if (!options.unattended && options.json)
        options.error = "--json needs --unattended";
    else if (!options.unattended && !options.list && options.traceFile.empty())
        options.error = "--unattended, --list or --trace expected";
    else if (options.list && options.positional.size() != 2)
        options.error = "expected CNPJ DESTINATION-FOLDER after --list FILE, got " +
                        std::to_string(options.positional.size()) + " argument(s)";
    else if (!options.list && options.positional.size() != 3)
        options.error = "expected CNPJ ACCESS-KEY DESTINATION-FOLDER after the options, got " +
                        std::to_string(options.positional.size()) + " argument(s)";
    return options;
}

std::string versionText() {
    return "baixar-xml " BAIXARXML_VERSION "\n";
}

std::string helpText() {
    return "Usage: baixar-xml CNPJ ACCESS-KEY DESTINATION-FOLDER\n"
           "       baixar-xml --unattended [--json] CNPJ ACCESS-KEY DESTINATION-FOLDER\n"
           "       baixar-xml --unattended [--json] --list FILE CNPJ DESTINATION-FOLDER\n"
           "       baixar-xml --list FILE CNPJ DESTINATION-FOLDER\n"
           "       baixar-xml --trace FILE [--unattended [--json]] [--list FILE] ...\n"
           "       baixar-xml --diagnostico [--json] DESTINATION-FOLDER\n"
           "       baixar-xml --diagnostico --janela [DESTINATION-FOLDER]\n"
           "       baixar-xml --help | --version\n"
           "\n"
           "Fetches the XML file of one electronic fiscal document (DF-e) from the maker's document server into\n"
           "DESTINATION-FOLDER/ACCESS-KEY.xml (the folder text is used as given: end it with its separator). When the\n"
           "document is not there yet, asks the distribution query service to obtain it and downloads it again.\n"
           "\n"
           "Without options the program shows its windows, names failures in message boxes and always exits\n"
           "with 0, as host systems expect. Where no window can be shown (no display; on Windows a window station\n"
           "nobody sees) it runs as --unattended does, writes its line on standard error and exits with its status.\n"
           "\n"
           "Options (before the arguments):\n"
           "  --unattended  no window and no display needed; never waits for a person. Prints one line on\n"
           "                standard output: the key, the result word and the saved file or the message, separated\n"
           "                by tabs (control characters and line separators in them are written as blanks), and\n"
           "                exits with the result's status; every result but salvo has a message\n"
           "  --json        with --unattended: one JSON object instead, with the fields cnpj, chave, resultado,\n"
           "                arquivo (or null), mensagem, detalhe and causa (null for salvo only; detalhe: the cause\n"
           "                each failed step gave, in order, for support; causa: whose problem it is, one word of a\n"
           "                closed list: dns, certificado_expirado, disco_cheio...), all in ASCII (every other\n"
           "                character escaped): the line to parse where the pipe is read in another code page\n"
           "  --list FILE   the documents of FILE (- for standard input; a FIFO or another pipe is read as\n"
           "                standard input is, until cancelled), one a line (LF, CR LF or CR ends it): KEY, with\n"
           "                the CNPJ of the command line (which may be empty when each line has its own), or\n"
           "                CNPJ;KEY. Blank lines, lines beginning with # and a byte-order mark are skipped; a\n"
           "                line that names no document, or is longer than 4096 bytes, is reported as it is met,\n"
           "                before any document is fetched, and the rest go on; a document listed twice is\n"
           "                fetched once. Unattended: one line per document, then a summary line (# resumo: ..., or\n"
           "                {\"resumo\":...}). With the windows: the wait window shows the key at work and how far\n"
           "                the list has got, with a button that cancels it, and one message box lists at the end\n"
           "                what was not saved; the exit statuses are those of --list below\n"
           "  --trace FILE  a trace of the run for support, one line per step, appended to FILE (- for standard\n"
           "                error); with the windows too. Where the command line is fixed: BAIXARXML_TRACE=FILE\n"
           "                in the environment (on Windows also the registry value Trace under HKEY_CURRENT_USER,\n"
           "                then HKEY_LOCAL_MACHINE, Software\\baixar-xml). Credentials are left out\n"
           "  --diagnostico FOLDER\n"
           "                a check-up of this computer against the document server, for support, layer by layer:\n"
           "                connectivity, proxy, DNS, connection, TLS, certificate, clock, one exchange that\n"
           "                publishes nothing, the folder, the trusted roots, the trace. One line a check (with\n"
           "                --json one object: etapa, ok, achado, causa, ms), within 30 s in all; exits with 0\n"
           "                when every check passed, else 12. No document is fetched and the query is never asked.\n"
           "                With --janela, in a window (a checklist and a Copiar button; the folder, when none is\n"
           "                given, the user's documents), as the Start menu's Diagnóstico de conexão entry opens it\n"
           "  --help        this text\n"
           "  --version     the program's version\n"
           "\n"
           "Results and exit statuses of --unattended:\n"
           "  0  salvo                 the document was saved (arquivo names the file)\n"
           "  1  erro                  an unexpected error of the program, or the output cannot be written\n"
           "  2  argumentos_invalidos  the options or arguments were refused\n"
           "  3  sem_conexao           the system reports no Internet connection\n"
           "  4  nao_localizado        the query succeeded but the document is still not on the server\n"
           "  5  consulta_falhou       the query failed: no connection to the service, an error status, or no answer\n"
           "  6  consulta_sem_sucesso  the query answered without success\n"
           "  7  chave_invalida        the access key cannot name a file\n"
           "  8  cancelado             the process was asked to end (Ctrl+C, SIGTERM, the console closed) first:\n"
           "                           nothing was saved for it, and nothing partial is left\n"
           "  10 falha_ao_gravar       the destination cannot take the file (the folder is missing or refuses it,\n"
           "                           the name is too long, the disk is full, a write or flush failed): the\n"
           "                           message names the folder and the system's reason; no query is asked\n"
           "  11 nao_tentado           in a list: not tried, the server had stopped answering (no answer at all to\n"
           "                           8 documents in a row, and none to probes for about a minute)\n"
           "\n"
           "Exit statuses of --list:\n"
           "  0  every document was saved\n"
           "  1  the output cannot be written\n"
           "  2  the options or arguments were refused, or the list cannot be read\n"
           "  3  the system reports no Internet connection\n"
           "  8  the process was asked to end: what was saved stays, the rest are named cancelado\n"
           "  9  some documents were not saved (each one's line says why)\n"
           "\n"
           "A server that answers 429 or 503 with Retry-After is waited out, at most 60 s per document, each wait\n"
           "at least twice the one before; past that the document fails with the server's status.\n"
           "\n"
           "Output is UTF-8. A file is only ever replaced by a complete, well-formed XML document.\n";
}

} // namespace cli
