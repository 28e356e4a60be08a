/*
 * Joins head, argument, optional extension and tail into one message.
 */
#include "messages.h"

namespace velmaro {

Short_string compose(const Short_string& head, const Word& argument, bool result_name, const Short_string& tail,
                     Argument_place& place) {
    Short_string text = head;
    place.begin = text.length;
    text.append(argument.bytes, argument.kept());
    // Read back after the append, so a cut argument ends at 255.
    place.end = text.length;
    if (result_name) text.append(PHP_EXTENSION, sizeof PHP_EXTENSION);
    text.append(tail.bytes, tail.length);
    return text;
}

}  // namespace velmaro
