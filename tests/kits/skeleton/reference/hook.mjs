// Lets Node load the kit's package, whose modules import each other
// without file extensions.
export async function resolve(spec, context, next) {
    try {
        return await next(spec, context);
    } catch (e) {
        if (spec.startsWith('.') && !spec.endsWith('.js')) return next(spec + '.js', context);
        throw e;
    }
}
