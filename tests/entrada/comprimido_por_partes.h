// Contenidos comprimidos que se generan de a partes: un ZIP de una sola entrada desinflada, o un
// gzip. Solo se guarda lo comprimido, así que cientos de MiB muy repetitivos caben en unos cientos
// de KiB sin tenerlos nunca enteros en memoria. Para pruebas y mediciones de topes.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace prueba {

// Comprime con z (ya iniciado) las partes que da siguiente_parte hasta que devuelve false (la parte
// de esa llamada, si trae algo, cuenta), y deja lo comprimido en `comprimido`. Devuelve el largo
// sin comprimir; crc, el CRC-32 de esos bytes.
inline std::uint64_t comprimir_partes(
    z_stream& z, const std::function<bool(std::string& parte)>& siguiente_parte,
    std::string& comprimido, uLong& crc) {
  std::string parte;
  char salida[1 << 16];
  std::uint64_t largo = 0;
  crc = crc32(0, nullptr, 0);
  bool quedan = true;
  while (quedan) {
    parte.clear();
    quedan = siguiente_parte(parte);
    largo += parte.size();
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(parte.data()), parte.size());
    z.next_in = reinterpret_cast<Bytef*>(parte.data());
    z.avail_in = static_cast<uInt>(parte.size());
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(salida);
      z.avail_out = sizeof salida;
      rc = deflate(&z, quedan ? Z_NO_FLUSH : Z_FINISH);
      comprimido.append(salida, sizeof salida - z.avail_out);
    } while (z.avail_out == 0 || (!quedan && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  return largo;
}

// Partes de `bloque` repetido hasta `largo` bytes (el último, cortado), de a 1 MiB.
inline std::function<bool(std::string&)> partes_repetidas(const std::string& bloque,
                                                          std::uint64_t largo) {
  // El bloque repetido entero hasta unos 64 KiB, para copiar de a mucho.
  std::string grande = bloque;
  while (grande.size() < (64u << 10)) grande += bloque;
  return [grande = std::move(grande), largo, hecho = std::uint64_t{0}](std::string& parte) mutable {
    while (parte.size() < (1u << 20) && hecho < largo) {
      std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(grande.size(), largo - hecho));
      parte.append(grande, 0, n);
      hecho += n;
    }
    return hecho < largo;
  };
}

// siguiente_parte deja en `parte` los próximos bytes del contenido y devuelve false cuando ya no
// hay más (la parte de esa llamada, si trae algo, cuenta). El directorio central declara el largo
// y el CRC reales. El nivel rápido comprime 512 MiB repetidos en un segundo, a unos 2 MiB.
inline std::string zip_por_partes(const std::string& nombre,
                                  const std::function<bool(std::string& parte)>& siguiente_parte,
                                  int nivel = Z_BEST_SPEED) {
  auto u16 = [](std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto u32 = [&u16](std::string& s, std::uint64_t v) {
    u16(s, v & 0xFFFF);
    u16(s, (v >> 16) & 0xFFFF);
  };
  z_stream z{};
  if (deflateInit2(&z, nivel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string comprimido;
  uLong crc;
  const std::uint64_t largo = comprimir_partes(z, siguiente_parte, comprimido, crc);
  if (largo >= 0xFFFFFFFFu) throw std::runtime_error("entrada demasiado grande para ZIP clásico");

  std::string zip;
  auto cabecera = [&](std::string& s, bool central) {
    u32(s, central ? 0x02014b50 : 0x04034b50);
    if (central) u16(s, 20);  // hecho por
    u16(s, 20);               // versión necesaria
    u16(s, 0);                // marcas
    u16(s, 8);                // desinflado
    u16(s, 0);
    u16(s, 0);
    u32(s, crc);
    u32(s, comprimido.size());
    u32(s, largo);
    u16(s, nombre.size());
    u16(s, 0);
    if (central) {
      u16(s, 0);  // comentario
      u16(s, 0);  // disco
      u16(s, 0);  // atributos internos
      u32(s, 0);  // atributos externos
      u32(s, 0);  // desplazamiento de la cabecera local
    }
    s += nombre;
  };
  cabecera(zip, false);
  zip += comprimido;
  const std::uint64_t inicio_directorio = zip.size();
  cabecera(zip, true);
  const std::uint64_t largo_directorio = zip.size() - inicio_directorio;
  u32(zip, 0x06054b50);
  u16(zip, 0);
  u16(zip, 0);
  u16(zip, 1);
  u16(zip, 1);
  u32(zip, largo_directorio);
  u32(zip, inicio_directorio);
  u16(zip, 0);
  return zip;
}

// Un ZIP cuya entrada es `bloque` repetido hasta juntar `largo` bytes (el último, cortado).
inline std::string zip_repetido(const std::string& nombre, const std::string& bloque,
                                std::uint64_t largo) {
  return zip_por_partes(nombre, partes_repetidas(bloque, largo));
}

// Un gzip de las partes que da siguiente_parte, con la compresión más alta (una bomba chica).
inline std::string gzip_por_partes(const std::function<bool(std::string& parte)>& siguiente_parte) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string comprimido;
  uLong crc;
  comprimir_partes(z, siguiente_parte, comprimido, crc);
  return comprimido;
}

}  // namespace prueba
