// Conjunto de textos para las búsquedas de la auditoría (claves del historial, padrón): cientos
// de miles o millones de textos cortos. Direccionamiento abierto sobre un arreglo plano de
// casilleros de 8 bytes y los textos copiados uno tras otro, cada uno con su largo delante, en
// bloques de 1 MiB que nunca se mueven: sin una reserva de memoria por texto, sin la copia al doble
// que haría un solo almacén al crecer y, casi siempre, un solo acceso a memoria por búsqueda.
// Compara bytes exactos. Empieza con lugar para los esperados y duplica los casilleros cuando se
// llenan a la mitad; los bloques no pasan de 4 GiB en total (agregar lanza std::length_error).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brenvia::auditoria {

class conjunto_textos {
 public:
  explicit conjunto_textos(std::size_t esperados = 0);

  // El hash con que se ubica un texto: se puede calcular en otro hilo y pasar a agregar.
  static std::uint64_t hash_de(std::string_view texto);

  // Agrega el texto; true si no estaba.
  bool agregar(std::string_view texto) { return agregar(texto, hash_de(texto)); }
  bool agregar(std::string_view texto, std::uint64_t hash);
  bool contiene(std::string_view texto) const;
  // Pide a la memoria, sin esperarlo, el casillero de un texto que se va a agregar pronto: con
  // varios pedidos en vuelo, la espera de cada acceso se superpone con las demás.
  void anticipar(std::uint64_t hash) const;
  std::size_t cantidad() const { return cantidad_; }

 private:
  // La parte baja del hash ubica el casillero (nunca hay más de 2^32) y, guardada, descarta sin
  // leer el texto y evita recalcular al agrandar.
  struct casillero {
    std::uint32_t hash;
    std::uint32_t desde;  // posición del texto (su largo primero) en el almacén; VACIO si libre
  };
  static constexpr std::uint32_t VACIO = ~std::uint32_t{0};

  // Las posiciones de los bloques: el bloque i empieza en i * BLOQUE. Un texto más largo que un
  // bloque va en uno propio que ocupa los números de varios (los demás quedan vacíos).
  static constexpr std::size_t BLOQUE = std::size_t{1} << 20;

  // El casillero del texto, o el libre donde iría.
  std::size_t ubicar(std::string_view texto, std::uint32_t hash) const;
  // El texto guardado en la posición dada.
  std::string_view texto_en(std::uint32_t desde) const;
  // Copia el texto con su largo delante en los bloques y devuelve su posición.
  std::uint32_t guardar(std::string_view texto);
  void agrandar();

  std::vector<casillero> casilleros_;
  std::vector<std::unique_ptr<char[]>> bloques_;
  std::uint64_t usado_ = 0;  // la posición donde va el próximo texto
  std::size_t cantidad_ = 0;
};

}  // namespace brenvia::auditoria
