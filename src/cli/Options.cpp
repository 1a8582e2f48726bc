/*
 * Turns the command line into an Options value and supplies the texts for help and version. The
 * first argument alone decides the mode: unless it is a known option, all arguments pass through
 * unread as positional ones. Otherwise parseOptions reads options from the left, takes the
 * remainder as positional, then checks that the combination and the number of arguments make
 * sense. Mistakes are not thrown: the first one found is left as a Portuguese sentence in the
 * error field, which a caller has to read before acting on the other fields. Nothing here opens a
 * file, looks at a folder or keeps state between calls.
 */
#include "Options.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace cli {

namespace {

// An option needs both an entry here and a branch in parseOptions: without the entry it would not
// be recognized as the first argument, and without the branch it would be refused as unknown. The
// count must match the entries exactly. One too many would leave an empty text at the end, and an
// empty first argument would then match it and leave the windowed start.
constexpr std::array<std::string_view, 9> known{"--unattended", "--json",    "--list",       "--trace",
                                                "--help",       "--version", "--diagnostico", "--janela",
                                                "--skip-existing"};

// Compares the whole text, case included. "--list=a.txt" is therefore not known: as the first
// argument it goes to the windows, and after another option it is refused as unknown.
bool isKnown(std::string_view argument) {
    return std::find(known.begin(), known.end(), argument) != known.end();
}

} // namespace

// Works in two passes: the loop collects flags and values without judging how they combine, then
// the checks below it judge the whole, so the order in which options are given does not matter to
// them. The commandLine field is not filled here.
Options parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    // Copied before any return, so the full list is there for a refused command line as well.
    options.arguments = arguments;
    // Only a first argument that is one of the options leaves the windowed start: whatever else a host passes
    // first (a CNPJ, empty text, a text that starts with dashes) goes to the windows as before.
    if (arguments.empty() || !isKnown(arguments[0])) {
        // No count is checked on this path and error stays empty: with no arguments at all the
        // result is simply a windowed start with an empty positional list.
        options.positional = arguments;
        return options;
    }
    // This says only that an option was given, not that there are no windows. "--trace t.txt"
    // followed by three arguments has windowed false, yet withWindows() still answers true.
    options.windowed = false;
    size_t next = 0;
    // The first argument without two leading dashes ends the options, and a lone "-" does so too.
    // Whatever follows is positional even if it looks like an option: "--unattended 123 --json key
    // /out" yields four positional arguments and is refused by the count below.
    for (; next < arguments.size() && arguments[next].starts_with("--"); ++next) {
        const std::string& option = arguments[next];
        // Reached only after a known option, since "--" as the first argument is not in the table.
        // The separator itself is stepped over by hand because the break skips the loop's own
        // increment. In "--unattended -- --x key /out" the three positional arguments then start
        // with "--x".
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
        } else if (option == "--skip-existing") {
            options.skipExisting = true;
        } else if (option == "--list") {
            // Set even when the file name is missing, so the flag alone does not promise a usable
            // listFile; error has to be empty too.
            options.list = true;
            // The next argument is taken as the name whatever it looks like, so "--list --json"
            // names a file "--json" and does not turn JSON on. That is also how "-" gets through,
            // which by itself would end the options. The extra increment keeps the loop from
            // reading the value again, and a repeated option replaces the earlier name.
            if (next + 1 < arguments.size())
                options.listFile = arguments[++next];
            else if (options.error.empty())
                options.error = "--list precisa de um arquivo, ou - para a entrada padrão";
        } else if (option == "--trace") {
            // Same rule for the value as with --list, but there is no separate flag: an empty
            // traceFile counts as no trace given in the checks below.
            if (next + 1 < arguments.size())
                options.traceFile = arguments[++next];
            else if (options.error.empty())
                options.error = "--trace precisa de um arquivo, ou - para a saída de erro";
        } else if (options.error.empty()) {
            // Only the first mistake is kept, and reading goes on after it. "--unattended --foo
            // --json" reports --foo but still has json set, so the form of output that was asked
            // for is known even for a refused command line.
            options.error = "opção desconhecida " + option;
        }
    }
    // Here next is at most the number of arguments, because a value is taken only when one exists;
    // options with nothing after them give an empty list. For "--list a.txt 123 /out" next goes 0,
    // 1 for the value, 2 by the loop, leaving "123" and "/out".
    options.positional.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
    // Help and version need no positional arguments, so they leave before the counts. An earlier
    // mistake also stops here, which keeps the checks below from replacing its message; error and
    // help can both be set on return.
    if (!options.error.empty() || options.help || options.version) return options;
    // Must come before the document rules: withWindows() accepts checkupWindow with an empty error
    // without looking at checkup.
    if (options.checkupWindow && !options.checkup) {
        options.error = "--janela precisa de --diagnostico";
        return options;
    }
    // The check-up has its own rules and returns before the document ones, which is why it accepts
    // --json without --unattended and wants one folder instead of three arguments. In its window
    // the folder may be left out, so zero or one is accepted there.
    if (options.checkup) {
        if (options.list)
            options.error = "--diagnostico verifica uma pasta, não uma lista";
        else if (options.skipExisting)
            options.error = "--skip-existing vale para documentos, não para --diagnostico";
        else if (options.checkupWindow && options.positional.size() > 1)
            options.error = "esperada no máximo PASTA-DE-DESTINO depois de --diagnostico --janela, vieram " +
                            std::to_string(options.positional.size()) + " argumento(s)";
        else if (!options.checkupWindow && options.positional.size() != 1)
            options.error = "esperada PASTA-DE-DESTINO depois de --diagnostico, vieram " +
                            std::to_string(options.positional.size()) + " argumento(s)";
        return options;
    }
    // The first rule broken gives the message. The second one is met when --trace comes with an
    // empty name and nothing else selects a mode, since the other options either set a flag tested
    // here or were dealt with above. A list supplies the keys itself, hence two arguments with it
    // and three without. Only the number is checked: an empty CNPJ passes, as a list whose lines
    // carry their own needs.
    if (!options.unattended && options.json)
        options.error = "--json precisa de --unattended";
    else if (!options.unattended && !options.list && options.traceFile.empty() && !options.skipExisting)
        options.error = "esperado --unattended, --list ou --trace";
    else if (options.list && options.positional.size() != 2)
        options.error = "esperados CNPJ PASTA-DE-DESTINO depois de --list ARQUIVO, vieram " +
                        std::to_string(options.positional.size()) + " argumento(s)";
    else if (!options.list && options.positional.size() != 3)
        options.error = "esperados CNPJ CHAVE-DE-ACESSO PASTA-DE-DESTINO depois das opções, vieram " +
                        std::to_string(options.positional.size()) + " argumento(s)";
    return options;
}

std::string versionText() {
    // The pieces are joined at compile time, so BAIXARXML_VERSION has to be defined as a quoted
    // string; a bare number would not compile.
    return "baixar-xml " BAIXARXML_VERSION "\n";
}

// This text repeats facts held elsewhere and must be changed with them: the option names and
// argument counts of parseOptions, and the result words and exit statuses of Report.cpp. Statuses
// 9 and 12 are missing from the --unattended table because they belong to a list and to the
// check-up. Lines end in a plain "\n", as the Windows output adds the "\r" itself; writing it here
// would double it.
std::string helpText() {
    return "Uso: baixar-xml CNPJ CHAVE-DE-ACESSO PASTA-DE-DESTINO\n"
           "     baixar-xml --unattended [--json] CNPJ CHAVE-DE-ACESSO PASTA-DE-DESTINO\n"
           "     baixar-xml --unattended [--json] --list ARQUIVO CNPJ PASTA-DE-DESTINO\n"
           "     baixar-xml --list ARQUIVO CNPJ PASTA-DE-DESTINO\n"
           "     baixar-xml --trace ARQUIVO [--unattended [--json]] [--list ARQUIVO] ...\n"
           "     baixar-xml --skip-existing [--unattended [--json]] [--list ARQUIVO] ...\n"
           "     baixar-xml --diagnostico [--json] PASTA-DE-DESTINO\n"
           "     baixar-xml --diagnostico --janela [PASTA-DE-DESTINO]\n"
           "     baixar-xml --help | --version\n"
           "\n"
           "Baixa o arquivo XML de um documento fiscal eletrônico (DF-e) do servidor de documentos do fabricante em\n"
           "PASTA-DE-DESTINO/CHAVE-DE-ACESSO.xml (o texto da pasta é usado como vem: termine-o com o separador). Quando\n"
           "o documento ainda não está lá, pede ao serviço de consulta de distribuição que o obtenha e baixa de novo.\n"
           "\n"
           "Sem opções, o programa mostra suas janelas, diz as falhas em caixas de mensagem e sempre termina com 0,\n"
           "como os sistemas que o chamam esperam. Onde nenhuma janela pode ser mostrada (sem tela; no Windows, uma\n"
           "estação de janelas que ninguém vê), roda como --unattended, escreve sua linha na saída de erro e termina\n"
           "com o seu status.\n"
           "\n"
           "Opções (antes dos argumentos):\n"
           "  --unattended  sem janela e sem tela; nunca espera por uma pessoa. Escreve uma linha na saída padrão:\n"
           "                a chave, a palavra do resultado e o arquivo salvo ou a mensagem, separados por tabulações\n"
           "                (caracteres de controle e separadores de linha neles saem como espaços), e termina com o\n"
           "                status do resultado; todo resultado, menos salvo, tem uma mensagem\n"
           "  --json        com --unattended: um objeto JSON no lugar da linha, com os campos cnpj, chave,\n"
           "                resultado, arquivo (ou null), mensagem, detalhe e causa (null só para salvo; detalhe: a\n"
           "                causa que cada passo que falhou deu, em ordem, para o suporte; causa: de quem é o\n"
           "                problema, uma palavra de uma lista fechada: dns, certificado_expirado, disco_cheio...),\n"
           "                tudo em ASCII (todo outro caractere escapado): a linha a ler onde o pipe é lido em\n"
           "                outra página de código\n"
           "  --list ARQUIVO  os documentos do ARQUIVO (- para a entrada padrão; um FIFO ou outro pipe é lido como a\n"
           "                entrada padrão, até ser cancelado), um por linha (LF, CR LF ou CR a terminam): CHAVE, com\n"
           "                o CNPJ da linha de comando (que pode ser vazio quando cada linha tem o seu), ou\n"
           "                CNPJ;CHAVE. Linhas em branco, linhas que começam com # e uma marca de ordem de bytes são\n"
           "                puladas; uma linha que não nomeia documento, ou tem mais de 4096 bytes, é informada ao\n"
           "                ser lida, antes de qualquer documento ser baixado, e as outras seguem; um documento\n"
           "                listado duas vezes é baixado uma vez. Sem janelas: uma linha por documento, depois uma\n"
           "                linha de resumo (# resumo: ..., ou {\"resumo\":...}). Com as janelas: a janela de espera\n"
           "                mostra a chave em curso e quanto da lista já foi, com um botão que a cancela, e uma caixa\n"
           "                de mensagem lista no fim o que não foi salvo; os status de saída são os de --list abaixo\n"
           "  --trace ARQUIVO  um trace da execução para o suporte, uma linha por passo, acrescentado ao ARQUIVO\n"
           "                (- para a saída de erro); com as janelas também. Onde a linha de comando é fixa:\n"
           "                BAIXARXML_TRACE=ARQUIVO no ambiente (no Windows também o valor Trace do registro em\n"
           "                HKEY_CURRENT_USER, depois HKEY_LOCAL_MACHINE, Software\\baixar-xml). Credenciais ficam de fora\n"
           "  --skip-existing  um documento cujo arquivo já está na pasta e passa pela mesma verificação de um\n"
           "                download (um documento XML completo, bem formado, desta chave) não é pedido ao\n"
           "                servidor: nenhuma conexão, nenhuma consulta. Sem janelas sai como ja_existente (status\n"
           "                0), com o arquivo; com as janelas, como um documento salvo (o programa termina sozinho).\n"
           "                O resumo de uma lista os conta à parte (N já existentes). Um arquivo que não passa\n"
           "                (cortado, de outra chave, uma página HTML, vazio, uma pasta) é baixado de novo e fica\n"
           "                como está até o novo ser gravado\n"
           "  --diagnostico PASTA\n"
           "                um diagnóstico deste computador diante do servidor de documentos, para o suporte, pelos\n"
           "                caminhos dos documentos: o do download (proxy, DNS, conexão ou túnel, TLS, certificado,\n"
           "                uma troca que nada publica, relógio) e o da consulta (direto, IPv4: DNS, conexão, TLS,\n"
           "                certificado), depois a pasta, as raízes confiáveis, o trace. Uma linha por verificação,\n"
           "                marcada ✔ (passou), ⚠ (aviso: os documentos chegam), ✘ (falhou) ou – (não verificada);\n"
           "                com --json um objeto: etapa, ok (true, false, null), achado, causa, ms, caminho, aviso.\n"
           "                Cada uma em até 10 s, todas em até 30 s; termina com 0 quando nenhuma falhou, senão 12\n"
           "                (8 quando pedem que termine antes). Nenhum documento é baixado e a consulta nunca é\n"
           "                feita. Com --janela, numa janela (a falha à parte, antes da lista; um botão\n"
           "                Copiar; a pasta, quando não é dada, os documentos do usuário), como a entrada Diagnóstico\n"
           "                de conexão do menu Iniciar a abre\n"
           "  --help        este texto\n"
           "  --version     a versão do programa\n"
           "\n"
           "Resultados e status de saída de --unattended:\n"
           "  0  salvo                 o documento foi salvo (arquivo nomeia o arquivo)\n"
           "  0  ja_existente          com --skip-existing: o documento já estava no arquivo e não foi pedido\n"
           "  1  erro                  um erro inesperado do programa, ou a saída não pode ser gravada\n"
           "  2  argumentos_invalidos  as opções ou os argumentos foram recusados\n"
           "  3  sem_conexao           o sistema informa que não há conexão com a Internet\n"
           "  4  nao_localizado        a consulta teve sucesso, mas o documento ainda não está no servidor\n"
           "  5  consulta_falhou       o documento ainda não estava no servidor e a consulta falhou: sem conexão com o\n"
           "                           serviço, um status de erro, ou sem resposta\n"
           "  6  consulta_sem_sucesso  a consulta respondeu sem sucesso\n"
           "  7  chave_invalida        a chave de acesso não pode nomear um arquivo\n"
           "  8  cancelado             pediram ao processo que terminasse antes (Ctrl+C, SIGTERM, o console fechado):\n"
           "                           nada foi salvo para o documento, e nada pela metade fica\n"
           "  10 falha_ao_gravar       o destino não aceita o arquivo (a pasta não existe ou o recusa, o nome é\n"
           "                           longo demais, o disco está cheio, uma gravação falhou): a mensagem nomeia a\n"
           "                           pasta e o motivo do sistema; nenhuma consulta é feita\n"
           "  11 nao_tentado           numa lista: não tentado, o servidor tinha parado de responder (nenhuma\n"
           "                           resposta a 8 documentos seguidos, e nenhuma a sondagens por cerca de um minuto)\n"
           "  13 download_falhou       o download falhou sem ser pelo 404 do servidor (o proxy recusou ou falhou, o TLS\n"
           "                           foi recusado, o servidor respondeu com um erro) e a consulta não o salvou: a\n"
           "                           mensagem diz o motivo do download\n"
           "\n"
           "Status de saída de --list:\n"
           "  0  todos os documentos foram salvos (com --skip-existing, ou já estavam nos seus arquivos)\n"
           "  1  a saída não pode ser gravada\n"
           "  2  as opções ou os argumentos foram recusados, ou a lista não pode ser lida\n"
           "  3  o sistema informa que não há conexão com a Internet\n"
           "  8  pediram ao processo que terminasse: o que foi salvo fica, os outros saem como cancelado\n"
           "  9  alguns documentos não foram salvos (a linha de cada um diz por quê)\n"
           "\n"
           "Um servidor que responde 429 ou 503 com Retry-After é esperado, no máximo 60 s por documento, cada espera\n"
           "ao menos o dobro da anterior; depois disso o documento falha com o status do servidor.\n"
           "\n"
           "A saída é UTF-8. Um arquivo só é substituído por um documento XML completo, bem formado e cuja identidade\n"
           "é a sua chave: a identidade do próprio documento decide, a chave do Id da sua parte assinada (infNFe\n"
           "Id=\"NFe...\", infCte, infMDFe...) ou, num evento, resumo ou protocolo sem ela, o seu elemento ch...\n"
           "(infEvento/chNFe, resNFe/chNFe, infProt/chCTe); uma chave em outro lugar nomeia outro documento.\n";
}

} // namespace cli
