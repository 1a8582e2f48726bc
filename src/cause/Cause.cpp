#include "Cause.h"

namespace retrieval {

const char* causeWord(Cause cause) {
    switch (cause) {
    case Cause::none: return nullptr;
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
    case Cause::certificadoOutroNome: return "certificado_outro_nome";
    case Cause::certificadoNaoConfiavel: return "certificado_nao_confiavel";
    case Cause::certificadoRevogado: return "certificado_revogado";
    case Cause::raizesIndisponiveis: return "raizes_indisponiveis";
    case Cause::proxyAutenticacao: return "proxy_autenticacao";
    case Cause::proxyRecusou: return "proxy_recusou";
    case Cause::limiteDeRequisicoes: return "limite_de_requisicoes";
    case Cause::erroDoServidor: return "erro_do_servidor";
    case Cause::servidorRecusou: return "servidor_recusou";
    case Cause::respostaInvalida: return "resposta_invalida";
    case Cause::paginaHtml: return "pagina_html";
    case Cause::xmlInvalido: return "xml_invalido";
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
    return "erro_interno";
}

} // namespace retrieval
