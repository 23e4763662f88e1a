/*
 * Frees an owned, non-null pointer on destruction if a deleter was given.
 */
#include "importer/framework/XfObject.h"

XfPointer::~XfPointer()
{
    if (m_owns && m_pointer && m_deleter)
        m_deleter(m_pointer);
}
