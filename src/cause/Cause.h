#pragma once

#include <string>

// Whose problem a failure is, as one word of a closed list that a host keys on: the JSON line's "causa", the
// first line of a message box's details, the trace's result line. Each layer names the class of its own failures
// where they happen (the network, the disk, the document); the roads say which one decided the outcome.
namespace retrieval {

enum class Cause {
    none, // saved: no failure
    // this computer or its network
    semConexao,         // the system says there is no network
    dns,                // the server's name did not resolve
    conexaoRecusada,    // nothing listens there, or a firewall refuses
    conexaoSemResposta, // the connection itself timed out (a firewall that drops)
    servidorSemResposta, // connected, and no answer in time
    conexaoEncerrada,   // closed or reset before any answer
    naoETls,            // something answers that does not speak TLS
    tlsRecusado,        // no TLS version or algorithm in common
    certificadoExpirado,
    certificadoAindaNaoValido,
    certificadoMalEmitido, // its end comes before its start: never valid, whatever the clock says
    certificadoOutroNome,
    certificadoNaoConfiavel, // an authority this computer does not trust (TLS inspection, a private authority)
    cadeiaIncompleta, // the server did not send the intermediate that issued its certificate, and its address gave none
    certificadoRevogado,
    raizesIndisponiveis, // this computer's own trust store cannot be read
    relogio,             // this computer's clock is off from the server's (a check-up's finding)
    proxyAutenticacao,   // the proxy asks for a sign-in it was not given, or refuses the signed-in user
    proxyCredenciaisRecusadas, // credentials were given to the proxy, and it refused them
    proxyInacessivel,    // the configured proxy is not there, refuses the connection or drops it
    proxyRecusou,        // the proxy refused the tunnel, or could not reach the server
    // the server
    limiteDeRequisicoes, // 429, or 503 with Retry-After
    erroDoServidor,      // other 5xx
    servidorRecusou,     // other 4xx
    respostaInvalida,    // no HTTP, broken framing, a body shorter than its length
    paginaHtml,
    xmlInvalido,
    outroDocumento, // well-formed XML that is not this key's document: an error document, or another key's
    grandeDemais,
    pendente,      // the query answered without success: the document is not ready
    naoLocalizado, // the query succeeded, and the document is still not there
    // the folder
    discoCheio,
    somenteLeitura,
    pastaInexistente,
    semPermissao,
    erroDeDisco, // any other failure of the disk (an I/O error)
    // the start itself
    argumentosInvalidos,
    chaveInvalida,
    cancelado,
    naoTentado,
    erroInterno,
};

// The word ("dns", "certificado_expirado"…); empty for none.
std::string causeWord(Cause cause);

// What happened, in a few words of a message a person reads (the same for the same class, whatever the timing);
// empty for none.
std::string spokenOf(Cause cause);

// What to try first, in words a support desk reads out on the phone; empty for none.
std::string firstTryOf(Cause cause);

} // namespace retrieval
