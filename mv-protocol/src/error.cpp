/*
 * Renders a ProtocolError as Polish user-facing text: each kind picks its own template and fills
 * it from the numeric fields `a` and `b` or from the free `text` field.
 */
#include "mv/protocol/error.hpp"

namespace mv::protocol {

std::string ProtocolError::display() const {
    switch (kind) {
        case Kind::UnexpectedEnd:
            // `a` is the byte count needed and `b` the byte count left.
            return fmt::format("niespodziewany koniec danych (potrzeba {} B, zostało {} B)", a, b);
        case Kind::VarIntTooLong: return "VarInt/VarLong jest za długi";
        case Kind::InvalidUtf8: return "ciąg znaków nie jest poprawnym UTF-8";
        case Kind::StringTooLong: return fmt::format("ciąg jest za długi ({} > {})", a, b);
        case Kind::ArrayTooLarge: return fmt::format("tablica jest za duża ({} elementów, zostało {} B)", a, b);
        case Kind::PacketTooLarge: return fmt::format("pakiet jest za duży ({} B)", a);
        case Kind::InvalidData: return fmt::format("nieprawidłowe dane: {}", text);
        case Kind::Nbt: return fmt::format("błąd NBT: {}", text);
        case Kind::Compression: return fmt::format("błąd kompresji: {}", text);
        case Kind::Crypto: return fmt::format("błąd szyfrowania: {}", text);
        case Kind::Disconnected: return fmt::format("serwer rozłączył: {}", text);
        case Kind::Auth: return fmt::format("błąd uwierzytelniania: {}", text);
        case Kind::Io: return fmt::format("błąd wejścia/wyjścia: {}", text);
    }
    // Reached only for a kind value outside the listed ones, which then shows the bare text.
    return text;
}

}  // namespace mv::protocol
