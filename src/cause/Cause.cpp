/*
 * Turns one failure class into three texts: a fixed word for programs, a phrase saying what
 * happened, and a first thing to try. The three functions are plain lookups that share no state,
 * so they can be called in any order. Their switches name every enumerator and have no default,
 * which lets a compiler that warns about unhandled enumerators point at all three when Cause gains
 * a member. For example, Cause::dns gives "dns", then the phrase that the name did not resolve,
 * then the advice to check the DNS servers.
 */
#include "Cause.h"

namespace retrieval {

// The words are an interface: a host compares them literally, so changing one breaks that host
// even though nothing here fails to build. They are plain ASCII in lower case with underscores,
// and no two causes share a word, so the word alone identifies the cause.
std::string causeWord(Cause cause) {
    switch (cause) {
    // Success has no word, so an empty result means that nothing failed.
    case Cause::none: return {};
    case Cause::semConexao: return "sem_conexao";
    case Cause::dns: return "dns";
    case Cause::conexaoRecusada: return "conexao_recusada";
    case Cause::conexaoSemResposta: return "conexao_sem_resposta";
    case Cause::servidorSemResposta: return "servidor_sem_resposta";
    case Cause::conexaoEncerrada: return "conexao_encerrada";
    case Cause::naoETls: return "nao_e_tls";
    case Cause::tlsRecusado: return "tls_recusado";
    case Cause::certificadoExpirado: return "certificado_expirado";
    case Cause::certificadoAindaNaoValido: return "certificado_ainda_nao_valido";
    case Cause::certificadoMalEmitido: return "certificado_mal_emitido";
    case Cause::certificadoOutroNome: return "certificado_outro_nome";
    case Cause::certificadoNaoConfiavel: return "certificado_nao_confiavel";
    case Cause::cadeiaIncompleta: return "cadeia_incompleta";
    case Cause::certificadoRevogado: return "certificado_revogado";
    case Cause::raizesIndisponiveis: return "raizes_indisponiveis";
    case Cause::relogio: return "relogio";
    case Cause::proxyAutenticacao: return "proxy_autenticacao";
    case Cause::proxyCredenciaisRecusadas: return "proxy_credenciais_recusadas";
    case Cause::proxyInacessivel: return "proxy_inacessivel";
    case Cause::proxyRecusou: return "proxy_recusou";
    case Cause::limiteDeRequisicoes: return "limite_de_requisicoes";
    case Cause::erroDoServidor: return "erro_do_servidor";
    case Cause::servidorRecusou: return "servidor_recusou";
    case Cause::respostaInvalida: return "resposta_invalida";
    case Cause::paginaHtml: return "pagina_html";
    case Cause::xmlInvalido: return "xml_invalido";
    case Cause::outroDocumento: return "outro_documento";
    case Cause::grandeDemais: return "grande_demais";
    case Cause::pendente: return "pendente";
    case Cause::naoLocalizado: return "nao_localizado";
    case Cause::discoCheio: return "disco_cheio";
    case Cause::somenteLeitura: return "somente_leitura";
    case Cause::pastaInexistente: return "pasta_inexistente";
    case Cause::semPermissao: return "sem_permissao";
    case Cause::erroDeDisco: return "erro_de_disco";
    case Cause::argumentosInvalidos: return "argumentos_invalidos";
    case Cause::chaveInvalida: return "chave_invalida";
    case Cause::cancelado: return "cancelado";
    case Cause::naoTentado: return "nao_tentado";
    case Cause::erroInterno: return "erro_interno";
    }
    // Reached only by a value that is no enumerator, such as a number cast to Cause. It is
    // reported as an internal error, since an empty word would read as success.
    return "erro_interno";
}

// These phrases start in lower case and have no final full stop, so they can be set inside a
// longer message. Unlike the words above they are for people and carry accents, so a program
// should key on causeWord instead.
std::string spokenOf(Cause cause) {
    switch (cause) {
    case Cause::none: return {};
    case Cause::semConexao: return "este computador está sem conexão com a rede";
    case Cause::dns: return "o nome do servidor não resolveu";
    case Cause::conexaoRecusada: return "a conexão foi recusada";
    case Cause::conexaoSemResposta: return "a conexão não foi respondida a tempo";
    // Differs from conexaoSemResposta above in how far the attempt got: there the connection
    // itself was never answered, here it was made and the reply did not come.
    case Cause::servidorSemResposta: return "o servidor não respondeu a tempo";
    case Cause::conexaoEncerrada: return "a conexão foi encerrada antes de qualquer resposta";
    case Cause::naoETls: return "o que responde no endereço do servidor não fala TLS";
    case Cause::tlsRecusado: return "o servidor e este computador não têm versão ou algoritmo de TLS em comum";
    case Cause::certificadoExpirado: return "o certificado do servidor expirou";
    case Cause::certificadoAindaNaoValido: return "o certificado do servidor ainda não é válido";
    case Cause::certificadoMalEmitido: return "o certificado do servidor foi emitido com datas erradas";
    case Cause::certificadoOutroNome: return "o certificado do servidor é de outro nome";
    case Cause::certificadoNaoConfiavel:
        return "o certificado do servidor foi emitido por uma autoridade em que este computador não confia";
    case Cause::cadeiaIncompleta: return "o servidor não enviou o certificado intermediário da sua cadeia";
    case Cause::certificadoRevogado: return "o certificado do servidor foi revogado";
    case Cause::raizesIndisponiveis: return "os certificados confiáveis deste computador não puderam ser lidos";
    case Cause::relogio: return "o relógio deste computador não confere com o do servidor";
    case Cause::proxyAutenticacao: return "o proxy pede usuário e senha";
    case Cause::proxyCredenciaisRecusadas: return "o proxy recusou o usuário e a senha";
    case Cause::proxyInacessivel: return "o proxy configurado não está acessível";
    case Cause::proxyRecusou: return "o proxy recusou o túnel até o servidor";
    case Cause::limiteDeRequisicoes: return "o servidor pede que se tente mais tarde";
    case Cause::erroDoServidor: return "o servidor respondeu com um erro";
    case Cause::servidorRecusou: return "o servidor recusou o pedido";
    case Cause::respostaInvalida: return "a resposta do servidor não pôde ser lida";
    case Cause::paginaHtml: return "veio uma página HTML no lugar do documento";
    case Cause::xmlInvalido: return "o que veio não é um documento XML bem formado";
    case Cause::outroDocumento: return "o XML que veio não é o documento desta chave";
    case Cause::grandeDemais: return "o documento passa do tamanho máximo";
    case Cause::pendente: return "o documento ainda não está pronto";
    case Cause::naoLocalizado: return "o documento não está no servidor";
    case Cause::discoCheio: return "o disco está cheio";
    case Cause::somenteLeitura: return "a pasta é somente leitura";
    case Cause::pastaInexistente: return "a pasta não existe";
    case Cause::semPermissao: return "a pasta não aceita este usuário";
    case Cause::erroDeDisco: return "o disco falhou";
    case Cause::argumentosInvalidos: return "os argumentos foram recusados";
    case Cause::chaveInvalida: return "a chave não pode nomear um arquivo";
    case Cause::cancelado: return "cancelado";
    case Cause::naoTentado: return "não tentado";
    case Cause::erroInterno: return "um erro do programa";
    }
    // The same fallback as in causeWord, so that the word and the phrase agree for a value outside
    // the enumeration.
    return "um erro do programa";
}

// The advice depends on who can act: some causes are settled at this computer, others only by
// whoever runs the server or the proxy. Several causes share the same advice, so this text can't
// tell them apart. An empty result does not mean success here, because cancelado has no advice
// either; a caller has to allow for a failure without a suggestion.
std::string firstTryOf(Cause cause) {
    switch (cause) {
    case Cause::none: return {};
    case Cause::semConexao: return "verifique o cabo, o Wi-Fi ou a VPN deste computador";
    case Cause::dns: return "verifique os servidores de DNS deste computador (nslookup do nome do servidor)";
    // The port is written into the text: 443 is the standard HTTPS port, and the sentence does not
    // follow the address actually used.
    case Cause::conexaoRecusada: return "verifique se o servidor está no ar e se o firewall libera a porta 443";
    case Cause::conexaoSemResposta: return "verifique o firewall e o proxy entre este computador e o servidor";
    case Cause::servidorSemResposta: return "tente mais tarde; se persistir, fale com quem opera o servidor";
    case Cause::conexaoEncerrada: return "verifique se um proxy ou antivírus corta as conexões";
    case Cause::naoETls: return "verifique se o endereço aponta para o servidor HTTPS certo, e não para um proxy ou página";
    case Cause::tlsRecusado: return "fale com quem opera o servidor: ele não aceita as versões de TLS atuais";
    // The clock comes first because a wrong one gives the same result as an expired certificate:
    // if it ends in 2030 and this computer believes it is 2031, it looks expired while still good.
    case Cause::certificadoExpirado: return "confira a data e a hora deste computador; depois, o certificado do servidor";
    case Cause::certificadoAindaNaoValido: return "confira a data e a hora deste computador";
    // The clock is left out on purpose, as no setting of it would help. A certificate valid from
    // day 10 until day 5 would need a day that is both 10 or later and 5 or earlier, so only a new
    // certificate cures it.
    case Cause::certificadoMalEmitido:
        return "fale com quem opera o servidor: o certificado dele foi emitido com datas erradas e precisa ser refeito";
    case Cause::certificadoOutroNome: return "verifique o que responde pelo nome do servidor nesta rede (portal, DNS, proxy)";
    case Cause::certificadoNaoConfiavel:
        return "se um antivírus ou firewall inspeciona o TLS, instale a raiz dele no repositório deste computador";
    // The missing certificate is the server's to send, so the advice goes to its operator, unlike
    // certificadoNaoConfiavel, where a root can be installed on this computer.
    case Cause::cadeiaIncompleta:
        return "fale com quem opera o servidor: ele não envia o certificado intermediário da sua cadeia";
    case Cause::certificadoRevogado: return "fale com quem opera o servidor";
    case Cause::raizesIndisponiveis: return "verifique o arquivo de certificados confiáveis deste computador";
    case Cause::relogio: return "acerte a data e a hora deste computador (sincronização automática)";
    // Here the credentials may be missing altogether, so the advice is to supply them; when they
    // were given and refused, the next case asks to check them instead.
    case Cause::proxyAutenticacao: return "dê ao proxy o usuário e a senha, ou libere o servidor no proxy";
    case Cause::proxyCredenciaisRecusadas: return "confira o usuário e a senha dados ao proxy";
    case Cause::proxyInacessivel: return "confira o endereço do proxy configurado e se ele está no ar";
    case Cause::proxyRecusou: return "verifique as regras do proxy para o nome do servidor";
    case Cause::limiteDeRequisicoes: return "tente mais tarde, com menos documentos de cada vez";
    case Cause::erroDoServidor: return "tente mais tarde; se persistir, fale com quem opera o servidor";
    case Cause::servidorRecusou: return "confira o CNPJ e a chave enviados";
    case Cause::respostaInvalida: return "verifique se um proxy altera as respostas";
    case Cause::paginaHtml: return "abra o endereço do servidor num navegador deste computador";
    // Two causes with one remedy: the person at this computer can change neither the content nor
    // the size of what the server sends.
    case Cause::xmlInvalido:
    case Cause::grandeDemais: return "fale com quem opera o servidor";
    case Cause::outroDocumento:
        return "fale com quem opera o servidor: ele respondeu com um documento de erro ou com o de outra chave";
    // Waiting is the remedy for both, though the word and the phrase still tell a document that is
    // not ready from one that is not there.
    case Cause::pendente:
    case Cause::naoLocalizado: return "tente mais tarde";
    case Cause::discoCheio: return "libere espaço no disco";
    case Cause::somenteLeitura: return "use outra pasta, ou monte o compartilhamento com escrita";
    case Cause::pastaInexistente: return "confira a pasta que o sistema passa";
    case Cause::semPermissao: return "confira as permissões da pasta para este usuário";
    case Cause::erroDeDisco: return "verifique o disco ou o compartilhamento de rede";
    case Cause::argumentosInvalidos: return "confira a linha de comando (--help)";
    case Cause::chaveInvalida: return "confira a chave";
    // A cancelled document needs no remedy, so there is nothing to suggest.
    case Cause::cancelado: return {};
    // This document has no failure of its own to explain, so the reader is sent to the ones before
    // it.
    case Cause::naoTentado: return "veja a causa dos documentos anteriores";
    case Cause::erroInterno: return "ligue o trace e fale com o suporte do programa";
    }
    // A value outside the enumeration gets no advice, although the other two functions report it
    // as an internal error.
    return {};
}

} // namespace retrieval
